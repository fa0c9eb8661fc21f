// Tells whether another instance of the application runs: the first one holds a lock on a
// file in the settings folder for as long as it lives.
#pragma once

#include <string>

namespace pelmora {

class InstanceLock {
public:
    explicit InstanceLock(const std::string& path);  // takes the lock when it is free
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another holder had the lock (also when the lock file cannot be opened, so that
    // a second instance stays quiet rather than disturbing the first one's files).
    bool another_instance() const { return descriptor_ < 0; }

private:
    int descriptor_ = -1;
};

// settings_folder() + "Pelmora.lock"
std::string instance_lock_path();

}  // namespace pelmora
