#pragma once

#include <boost/asio/io_context.hpp>

namespace tv {

// The one network thread of the process: every WebSocket connection does its I/O here. Started on
// first use, stopped and joined when the process exits.
boost::asio::io_context& networkContext();

}  // namespace tv
