// The live test hosts of one kind, found by the bitmap a callback is handed:
// the callbacks' own 32-bit values cannot carry a pointer on 64-bit builds,
// and hosts on several threads may be live at once.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include <zvfeps/host_records.h>

namespace zvtest {

template <typename Host>
class HostRegistry {
public:
    void add(Host* host) {
        const std::lock_guard<std::mutex> lock(mutex_);
        hosts_.push_back(host);
    }
    void remove(Host* host) {
        const std::lock_guard<std::mutex> lock(mutex_);
        hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), host), hosts_.end());
    }
    // The host whose bitmap (as bitmapOf gives it) is at bitmap, or null.
    template <typename BitmapOf>
    Host* find(const HostBitmap* bitmap, BitmapOf bitmapOf) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Host* host : hosts_) {
            if (bitmapOf(*host) == bitmap) return host;
        }
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<Host*> hosts_;
};

}  // namespace zvtest
