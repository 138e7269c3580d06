#include "pool.h"

#include <chrono>

using Clock = std::chrono::steady_clock;

std::atomic<int> Pool::stop_status{0};

struct Pool::Item {
    bool is_run = false, alone = false;
    // A run.
    Command command;
    std::function<void(Outcome&)> run_done;
    Proc* proc = nullptr;
    Outcome out;
    std::string start_why;
    std::thread waiter;
    // A task.
    std::function<void()> work, task_done;
    std::exception_ptr thrown;
    std::thread thread;
};

// One thread for the whole process takes stop requests as they come.
void Pool::watch_stops()
{
    for (;;) {
        int s = proc_stop_wait();
        int none = 0;
        stop_status.compare_exchange_strong(none, s);
    }
}

Pool::Pool(int jobs) : jobs_(jobs < 1 ? 1 : jobs)
{
    static std::once_flag once;
    std::call_once(once, [] { std::thread(watch_stops).detach(); });
}

// Whatever still runs is stopped and waited for; what a task threw by then
// no longer matters.
Pool::~Pool()
{
    halt();
    try {
        drain();
    } catch (...) {
    }
}

void Pool::add(std::unique_ptr<Item> it, Place at)
{
    if (halt_)
        return;
    if (at == front)
        queue.push_front(std::move(it));
    else
        queue.push_back(std::move(it));
}

void Pool::run(Command command, std::function<void(Outcome&)> done, Place at, bool alone)
{
    auto it = std::make_unique<Item>();
    it->is_run = true, it->alone = alone;
    it->command = std::move(command);
    it->run_done = std::move(done);
    add(std::move(it), at);
}

void Pool::add_task(std::function<void()> work, std::function<void()> done, Place at)
{
    auto it = std::make_unique<Item>();
    it->work = std::move(work);
    it->task_done = std::move(done);
    add(std::move(it), at);
}

void Pool::post(Item* it)
{
    std::lock_guard<std::mutex> l(m);
    ended.push_back(it);
    cv.notify_one();
}

// The last TAIL bytes of what a run writes on standard error, from the
// start of a line where it was cut.
static std::string tail_of(std::string t, bool cut)
{
    if (t.size() > Pool::TAIL) {
        t.erase(0, t.size() - Pool::TAIL);
        cut = true;
    }
    if (cut) {
        size_t nl = t.find('\n');
        if (nl != std::string::npos && nl + 1 < t.size())
            t.erase(0, nl + 1);
    }
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return cut && !t.empty() ? "\xe2\x80\xa6" + t : t;
}

void Pool::start(Item& it)
{
    if (!it.is_run) {
        it.thread = std::thread([this, &it] {
            try {
                it.work();
            } catch (...) {
                it.thrown = std::current_exception();
            }
            post(&it);
        });
        return;
    }
    Handle r = -1, w = -1;
    if (!file_pipe(r, w)) {
        it.start_why = sys_error();
        post(&it);
        return;
    }
    it.command.err = w;
    it.proc = proc_start(it.command, it.start_why);
    file_close(w);
    if (!it.proc) {
        file_close(r);
        post(&it);
        return;
    }
    // The pipe ends once every process of the run has: its messages are
    // then whole.
    it.waiter = std::thread([this, &it, r] {
        std::string t;
        bool cut = false;
        std::thread reader([&] {
            char buf[4096];
            for (long long n; (n = file_read(r, buf, sizeof buf)) > 0;) {
                t.append(buf, static_cast<size_t>(n));
                if (t.size() > 4 * TAIL)
                    t.erase(0, t.size() - TAIL), cut = true;
            }
        });
        it.out.end = proc_wait(it.proc);
        reader.join();
        file_close(r);
        it.out.msg = tail_of(std::move(t), cut);
        post(&it);
    });
}

void Pool::finish(Item& it)
{
    if (it.waiter.joinable())
        it.waiter.join();
    if (it.thread.joinable())
        it.thread.join();
    if (it.proc)
        proc_free(it.proc);
    it.proc = nullptr;
    if (!it.is_run) {
        if (it.thrown && !thrown)
            thrown = it.thrown;
        if (!it.thrown)
            it.task_done();
        return;
    }
    if (!it.start_why.empty()) {
        it.out.end.end = End::not_run;
        it.out.end.why = it.start_why;
    }
    it.run_done(it.out);
}

void Pool::halt()
{
    if (halt_.exchange(true))
        return;
    queue.clear();
    for (auto& it : live)
        if (it->proc)
            proc_kill(it->proc);
}

bool Pool::drain()
{
    auto next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
    for (;;) {
        if (stop_status && !halt_)
            halt();
        while (!halt_ && !queue.empty() && static_cast<int>(live.size()) < jobs_) {
            bool alone_live = !live.empty() && live.front()->alone;
            if (alone_live || (queue.front()->alone && !live.empty()))
                break;
            live.push_back(std::move(queue.front()));
            queue.pop_front();
            start(*live.back());
        }
        if (live.empty())
            break;
        std::vector<Item*> done;
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait_for(l, std::chrono::milliseconds(10), [&] { return !ended.empty(); });
            done.swap(ended);
        }
        for (Item* it : done) {
            finish(*it);
            for (size_t i = 0; i < live.size(); ++i)
                if (live[i].get() == it) {
                    live.erase(live.begin() + static_cast<long>(i));
                    break;
                }
        }
        if (thrown)
            halt();
        for (auto& it : live)
            if (it->proc)
                proc_poll(it->proc);
        if (tick && Clock::now() >= next_tick) {
            tick();
            next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
        }
    }
    if (thrown) {
        std::exception_ptr e = thrown;
        thrown = nullptr;
        std::rethrow_exception(e);
    }
    return !halt_;
}
