# Run by cmake --install for one program: its launcher in bin/, a symbolic
# link into its bundle (the program finds its bundle through the link), and
# its desktop entry naming that launcher by its installed path.
# Expects QV_DESKTOP_ID, QV_LAUNCH_TARGET (relative to bin/) and
# QV_DESKTOP_TEMPLATE.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(link "${root}/bin/${QV_DESKTOP_ID}")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${link}")
file(CREATE_LINK "${QV_LAUNCH_TARGET}" "${link}" SYMBOLIC)

set(QV_LAUNCHER "${CMAKE_INSTALL_PREFIX}/bin/${QV_DESKTOP_ID}")
set(entry "${root}/share/applications/${QV_DESKTOP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QV_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
