# Third-party libraries, all from Debian packages (see scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS system url)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
# The phone remote's data channel: GStreamer's webrtcbin over libnice.
pkg_check_modules(GST_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0 nice)
if(ZORNES_BUILD_SHELL)
  pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
endif()
# Time zones from the system's zone database (date::date-tz reads /usr/share/zoneinfo).
find_package(date REQUIRED)
if(ZORNES_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZORNES_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Asio and Beast are compiled once, in zornes_asio, instead of in every file.
add_library(zornes_asio ${CMAKE_SOURCE_DIR}/src/core/foundation/asio_impl.cpp)
target_compile_definitions(zornes_asio PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_STD_COROUTINE)
target_link_libraries(zornes_asio PUBLIC Boost::headers Boost::system Boost::url OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_link_libraries(zornes_asio PUBLIC nlohmann_json::nlohmann_json)
