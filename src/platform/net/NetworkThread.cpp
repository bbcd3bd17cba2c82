#include "platform/net/NetworkThread.h"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <thread>

namespace tv {

namespace {

struct NetworkThread {
    boost::asio::io_context ioc{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ioc.get_executor()};
    std::thread thread{[this] {
        pthread_setname_np(pthread_self(), "tv-network");
        ioc.run();
    }};

    ~NetworkThread() {
        guard.reset();
        ioc.stop();
        thread.join();
    }
};

}  // namespace

boost::asio::io_context& networkContext() {
    static NetworkThread t;
    return t.ioc;
}

}  // namespace tv
