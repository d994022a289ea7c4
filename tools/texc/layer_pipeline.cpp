#include "tools/texc/layer_pipeline.h"

#include <stdexcept>
#include <system_error>

namespace texc {

LayerPipeline::LayerPipeline(std::uint32_t threads, std::uint32_t window, Writer writer)
    : window_(window), writer_(std::move(writer)) {
    for (std::uint32_t i = 0; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
    writerThread_ = std::thread([this] { writerLoop(); });
}

LayerPipeline::~LayerPipeline() {
    try {
        close();
    } catch (...) {
    }
}

void LayerPipeline::submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return failed_ || submitted_ < written_ + window_; });
    if (failed_) throw std::runtime_error(failure_);
    queue_.emplace_back(submitted_++, std::move(job));
    cv_.notify_all();
}

void LayerPipeline::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return failed_ || written_ == submitted_; });
    if (failed_) throw std::runtime_error(failure_);
}

void LayerPipeline::close() {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        for (const std::thread& t : workers_)
            if (t.get_id() == self) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        if (writerThread_.get_id() == self)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        stop_ = true;
        closed_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    if (writerThread_.joinable()) writerThread_.join();
}

void LayerPipeline::fail(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) {
            failed_ = true;
            failure_ = message;
        }
    }
    cv_.notify_all();
}

std::uint32_t LayerPipeline::pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_ - written_;
}

void LayerPipeline::workerLoop() {
    for (;;) {
        std::pair<std::uint32_t, Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || failed_ || !queue_.empty(); });
            if (failed_ || queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            LayerResult r = job.second();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_.emplace(job.first, std::move(r));
            }
            cv_.notify_all();
        } catch (const std::exception& e) {
            fail(e.what());
            return;
        }
    }
}

void LayerPipeline::writerLoop() {
    for (;;) {
        LayerResult r;
        std::uint32_t number;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] {
                return failed_ || results_.count(written_) != 0 || (stop_ && written_ == submitted_);
            });
            if (failed_) return;
            auto it = results_.find(written_);
            if (it == results_.end()) return;
            r = std::move(it->second);
            results_.erase(it);
            number = written_;
        }
        try {
            if (!writer_) throw std::runtime_error("no writer");
            writer_(number, r);
        } catch (const std::exception& e) {
            fail(e.what());
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++written_;
        }
        cv_.notify_all();
    }
}

}  // namespace texc
