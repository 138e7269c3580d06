// Work run at most N items at once, on every platform the same way: a
// program run (proc.h), or a task, a function on a thread of its own whose
// result is a value. Each item's `done` is called on the thread that runs
// drain(), so that what uses the results needs no lock.
#pragma once

#include "proc.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a program run ended, and the last of what it wrote on standard
// error: its last lines, up to about TAIL bytes, after "…" when cut.
struct Outcome {
    Ended end;
    std::string msg;
};

class Pool {
public:
    static constexpr size_t TAIL = 4096;
    // Where a new item waits: at the back, or at the front, as the next
    // step of work already begun, which then keeps its processor.
    enum Place { back, front };

    explicit Pool(int jobs);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A program run; its standard error is the pool's, to catch its
    // messages. The handles in command stay the caller's. An item `alone`
    // starts only once nothing else runs, and nothing starts beside it.
    void run(Command command, std::function<void(Outcome&)> done, Place at = back, bool alone = false);

    template <class R> void task(std::function<R()> work, std::function<void(R&)> done, Place at = back)
    {
        auto r = std::make_shared<R>();
        add_task([w = std::move(work), r] { *r = w(); }, [d = std::move(done), r] { d(*r); }, at);
    }

    // Runs the items, and those their `done` adds, until none is left:
    // true then. False once the pool halts: every item has then been
    // stopped and waited for, and each `done` called. An exception thrown
    // by a task's work comes out of drain.
    bool drain();
    // Starts no further item and stops those that run.
    void halt();
    bool halted() const { return halt_; }
    // The status that a stop request asks for, or 0; a stop halts the pool.
    int stopped() const { return stop_status.load(); }
    // Set once the pool halts: a long task looks at it between its steps.
    const std::atomic<bool>& cancel() const { return halt_; }
    // Called on drain's thread every `ms` milliseconds while it runs.
    void every(int ms, std::function<void()> f) { tick_ms = ms, tick = std::move(f); }
    int jobs() const { return jobs_; }

private:
    struct Item;
    void add_task(std::function<void()> work, std::function<void()> done, Place at);
    void add(std::unique_ptr<Item> it, Place at);
    void start(Item& it);
    void finish(Item& it);
    void post(Item* it);
    static void watch_stops();

    int jobs_;
    std::deque<std::unique_ptr<Item>> queue;
    std::vector<std::unique_ptr<Item>> live;
    std::atomic<bool> halt_{false};
    static std::atomic<int> stop_status;
    std::function<void()> tick;
    int tick_ms = 0;
    std::exception_ptr thrown;

    // What the threads hand back, under the lock.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Item*> ended;
};
