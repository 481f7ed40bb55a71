# The Debian package: `cpack -G DEB` in a build folder makes velmo-pellin_<version>_<arch>.deb from
# the install rules, with the library dependencies found by dpkg-shlibdeps so that no list of
# them is kept here.

# Debian versions name three parts; the project names two.
if(PROJECT_VERSION_PATCH STREQUAL "")
  set(VP_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0")
else()
  set(VP_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
endif()

set(CPACK_PACKAGE_NAME velmo-pellin)
set(CPACK_PACKAGE_VERSION "${VP_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Velmo Pellin authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "notepad with a month calendar")
set(CPACK_PACKAGE_DESCRIPTION "\
Velmo Pellin is a small plain-text notepad with a month calendar beside it,
in one window. Type or paste text, cut, copy and paste it through the system
clipboard, open a text file and save it, print it on the default printer and
browse the months in the calendar.
.
Every byte of an opened file comes back unchanged when it is saved, whatever
its encoding (UTF-8, UTF-16, legacy 8-bit) or line ends.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Whatever the umask of the user who builds it, the package's folders are 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Velmo Pellin authors <maintainers@velmopellin.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library dependency, so dpkg-shlibdeps cannot see it: the window's stored fonts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)
# A text file may hold any script: without a font that has its glyphs, Chinese, Japanese,
# Korean, Thai, Devanagari (Hindi, Marathi, Nepali) or emoji show as empty boxes; Loma (Thai) and
# Lohit Devanagari are small packages of one face each. apt installs these by default, yet a small
# system can leave them out (--no-install-recommends) and the program still works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk, fonts-noto-color-emoji, fonts-tlwg-loma-otf, fonts-lohit-deva")

# Debian's places for the licence and the change log; the log is compressed without a time stamp
# so that the package is the same from one build to the next.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in"
  "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
execute_process(COMMAND gzip -9nc "${PROJECT_BINARY_DIR}/packaging/changelog"
  OUTPUT_FILE "${PROJECT_BINARY_DIR}/packaging/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

include(CPack)
