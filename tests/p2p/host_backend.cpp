// The peer-link test host's UI thread and event sink; the rest of its backend is the headless
// one. Its stand-in for the program's UI thread is one thread of its own that runs the events and
// the posted tasks in order, and the tests can hold it, as a busy page would be held up, to see
// what waits for it.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "framework/backend.hpp"
#include "host_output.hpp"
#include "support/event_json.hpp"

namespace p2p_host {
namespace {

struct Page {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, std::function<void()>>> tasks;  // with the event's size
    std::size_t waiting = 0;                                          // bytes of queued events
    std::size_t peak = 0;
    bool held = false;
    bool refuse_next = false;  // the next event is not taken, as by a page out of descriptors
};

// Never destroyed: its thread runs until the process ends.
Page& page() {
    static Page* const page = [] {
        auto* made = new Page;
        std::thread([made] {
            std::unique_lock lock(made->mutex);
            while (true) {
                made->changed.wait(lock, [&] { return !made->held && !made->tasks.empty(); });
                auto [size, task] = std::move(made->tasks.front());
                made->tasks.pop_front();
                // No longer waiting once it runs: the event's task reports it handled.
                made->waiting -= size;
                lock.unlock();
                task();
                lock.lock();
            }
        }).detach();
        return made;
    }();
    return *page;
}

void queue(std::size_t size, std::function<void()> task) {
    Page& p = page();
    {
        std::lock_guard lock(p.mutex);
        p.tasks.emplace_back(size, std::move(task));
        p.waiting += size;
        p.peak = std::max(p.peak, p.waiting);
    }
    p.changed.notify_one();
}

}  // namespace

void print_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void hold_page(bool held) {
    Page& p = page();
    {
        std::lock_guard lock(p.mutex);
        p.held = held;
    }
    p.changed.notify_one();
}

void refuse_next_event() {
    Page& p = page();
    std::lock_guard lock(p.mutex);
    p.refuse_next = true;
}

// Whether the event being run now is refused; only the next one after the command is.
bool take_refusal() {
    Page& p = page();
    std::lock_guard lock(p.mutex);
    return std::exchange(p.refuse_next, false);
}

std::pair<std::size_t, std::size_t> page_bytes() {
    Page& p = page();
    std::lock_guard lock(p.mutex);
    return {p.waiting, p.peak};
}

}  // namespace p2p_host

namespace fw::backend {

void post_to_ui(std::function<void()> fn) {
    p2p_host::queue(0, std::move(fn));
}

void emit_to_pages(std::string event, EventPayload payload, Handled handled) {
    const std::size_t size = payload.size();
    p2p_host::queue(
        size, [line = "event " + event + " " + joined_json(payload), handled = std::move(handled)] {
            const bool handed = !p2p_host::take_refusal();
            if (handed) {
                p2p_host::print_line(line);
            }
            if (handled) {
                handled(handed);
            }
        });
}

}  // namespace fw::backend
