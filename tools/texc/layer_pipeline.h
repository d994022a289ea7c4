#pragma once
// A small worker pool whose results reach one writer strictly in job order: jobs are
// numbered as they are submitted, any worker runs any job, and at most `window` results may
// be submitted but not yet written (submit blocks until there is room). The first failure
// stops the pool and is rethrown by the next submit or waitIdle.

#include "tools/texc/layer_result.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace texc {

class LayerPipeline {
public:
    using Job = std::function<LayerResult()>;
    using Writer = std::function<void(std::uint32_t number, LayerResult& result)>;

    // Starts `threads` workers and then the writer thread.
    LayerPipeline(std::uint32_t threads, std::uint32_t window, Writer writer);
    // close(), then frees what is left.
    ~LayerPipeline();
    LayerPipeline(const LayerPipeline&) = delete;
    LayerPipeline& operator=(const LayerPipeline&) = delete;

    void submit(Job job);
    // Waits until every submitted result has been written.
    void waitIdle();
    // Lets the workers finish the queued jobs and the writer write every result, then joins
    // them all. Called from one of the pool's own threads it throws a system error.
    void close();
    // Records the first failure; later ones are dropped.
    void fail(const std::string& message);

    // Jobs submitted and not yet written (for tests of the window).
    std::uint32_t pending();

private:
    void workerLoop();
    void writerLoop();

    const std::uint32_t window_;
    Writer writer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::uint32_t, Job>> queue_;
    std::map<std::uint32_t, LayerResult> results_;
    std::uint32_t submitted_ = 0, written_ = 0;
    bool stop_ = false, failed_ = false, closed_ = false;
    std::string failure_;
    std::vector<std::thread> workers_;
    std::thread writerThread_;
};

}  // namespace texc
