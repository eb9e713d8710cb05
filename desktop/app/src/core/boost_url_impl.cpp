// Boost.URL is built into this library from its headers: Debian ships no compiled libboost_url.
#include <boost/url/src.hpp>
