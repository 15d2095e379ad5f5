# The Debian package of the installation (tools/package): everything the install rules put
# under the prefix, which must be the package's own (/usr), as the systemd unit names the
# program by its full path.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara-backup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELVARA_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "${KELVARA_DEVELOPER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back up a Kelvara account and browse it offline")
set(CPACK_PACKAGE_DESCRIPTION [=[
The desktop program kelvara logs a Kelvara user in and copies everything the
account holds (articles with their pictures and attached documents, essays
and diaries) into a folder of the user's choice. A local archive records
every item and its state, so that the next run fetches only what is still
missing; the program shows the downloaded and failed articles and lets the
user browse the backup offline.

The command line kelvara-backup does the same from scripts and cron; a
systemd user timer runs it daily for the user who logged in last.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELVARA_HOMEPAGE}")
# The dependencies are those of the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every text of the windows is Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
include(CPack)
