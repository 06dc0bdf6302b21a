# The web folders of the example game and of scancode (kbisr_add_web, as an
# SDK user has it), played by the web machine's tests; build/web/NAME.
set(KBISR_WEBFOLDER ${CMAKE_SOURCE_DIR}/tools/webfolder.py)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/node_modules/emulators/package.json)
    kbisr_add_web(TRON TITLE "TRON" DIR ${CMAKE_BINARY_DIR}/web/tron
        HINT "SPACE starts a round. Player 1: W A S D, player 2: the arrow keys. P pauses, ESC quits.")
    kbisr_add_web(SCANCODE TITLE "SCANCODE: the keyboard's bytes" DIR ${CMAKE_BINARY_DIR}/web/scancode
        HINT "Press keys: each one's scan codes are listed. CTRL+ALT+ESC (or the button) quits.")
    # ./run NAME --web DIR takes these targets' titles and hints.
    file(WRITE ${CMAKE_BINARY_DIR}/web/targets.txt "TRON\nSCANCODE\n")
else()
    file(REMOVE ${CMAKE_BINARY_DIR}/web/targets.txt)
    message(STATUS "kbisr: no web engine in web/node_modules (npm ci --prefix web): no web folders")
endif()
