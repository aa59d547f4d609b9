// Deliveries waiting on a paced link, oldest first. Each delivery posts one
// timer and every timer hands over the oldest waiting item, so items leave in
// the order they were sent even when timers fire out of order. Held by a
// shared_ptr so timers outlive a world's tables; any thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

template <typename Item>
class SimPendingQueue {
public:
    void Push(Item item)
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(item));
    }

    // Withdraws the newest item, when its timer could not be posted.
    void DropNewest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!items.empty())
            items.pop_back();
    }

    std::optional<Item> PopOldest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty())
            return std::nullopt;
        Item item = std::move(items.front());
        items.pop_front();
        return item;
    }

private:
    std::mutex mutex;
    std::deque<Item> items;
};
