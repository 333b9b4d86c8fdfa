// The one way into Boost.Asio for the whole project.
//
// Boost 1.74's <boost/asio/awaitable.hpp> uses std::exchange without including
// <utility>; g++ 12 in C++20 mode then fails. Every file that needs Asio
// includes this header instead of Asio's own, so the fix lives in one place.
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor {
namespace asio = boost::asio;
template <typename T = void>
using Task = asio::awaitable<T>;
}  // namespace vantor
