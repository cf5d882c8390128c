// Asio's TLS stream compiled once, beside the rest of Asio in tessary_boost.
#include <boost/asio/ssl/impl/src.hpp>
