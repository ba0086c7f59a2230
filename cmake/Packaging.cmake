# The Debian package (cpack -G DEB in the build folder): clipharbor_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME clipharbor)
set(CPACK_PACKAGE_VENDOR Clipharbor)
set(CPACK_PACKAGE_CONTACT "Clipharbor <support@clipharbor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video downloader and converter")
set(CPACK_PACKAGE_DESCRIPTION
  "Finds videos in an embedded browser or from a watch-page address, downloads\nthem into a folder of its own and joins clips into one file in one of\nnineteen formats. Also packlink, which points to a codec page.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.clipharbor.org)
# Depends: the shared libraries the programs link, worked out by dpkg-shlibdeps,
# plus what they load by name at run time: the web engine's helper process and
# the SQLite driver the help engine reads its file through, FFmpeg's filter
# library (opened on the first save or preview). The xcb platform and
# the media backends come with libqt6gui6 and libqt6multimedia6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6sql6-sqlite, libavfilter8")
# Opening the web site, mail links and files goes through the desktop's opener.
# yt-dlp reads the video sites the program's own scanners cannot, with ffmpeg
# for its merges; without them the program works as before.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, yt-dlp, ffmpeg")
include(CPack)
