# Run by CPack on the staged files before it makes the Debian package: Debian keeps the commands of
# games and demos in /usr/games, and the desktop entry names it in full (a desktop session's PATH
# need not hold /usr/games).
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)
if(EXISTS ${staged}/bin/zenolith)
  file(MAKE_DIRECTORY ${staged}/games)
  file(RENAME ${staged}/bin/zenolith ${staged}/games/zenolith)
  file(REMOVE_RECURSE ${staged}/bin)  # empty now
  set(desktop ${staged}/share/applications/zenolith.desktop)
  file(READ ${desktop} entry)
  string(REPLACE "\nExec=zenolith\n" "\nExec=/usr/games/zenolith\n" entry "${entry}")
  file(WRITE ${desktop} "${entry}")
endif()
