# Every library comes from a Debian 12 package that scripts/setup installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The built-in front end: compressed by the build, decompressed by the program.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
# The gtk shell: WebKitGTK windows, the appindicator tray, keybinder's global shortcut; X11 and
# XTest for the tests that drive it under Xvfb.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
# GModule's flags ask every program to export all of its symbols, for GtkBuilder's signal lookup
# by name, which nothing here uses: a program exports nothing.
foreach(gtk_target IN ITEMS WEBKITGTK APPINDICATOR KEYBINDER)
  get_target_property(gtk_link_options PkgConfig::${gtk_target} INTERFACE_LINK_OPTIONS)
  if(gtk_link_options)
    list(REMOVE_ITEM gtk_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${gtk_target} PROPERTIES INTERFACE_LINK_OPTIONS "${gtk_link_options}")
  endif()
endforeach()
if(MENDLY_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(Boost 1.81 REQUIRED)

# Asio's and Beast's class layouts depend on these settings, so every library and test that is
# linked together must see the same ones: set them once for the whole tree. Both are compiled
# once, in mendly::boost_net, which every target that includes them links.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION)
