#include "playback/modelaccess.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace ModelAccess {
namespace {

std::shared_mutex& ModelLock() {
    static std::shared_mutex lock;
    return lock;
}
std::mutex& ClientLock() {
    static std::mutex lock;
    return lock;
}
std::vector<Client*>& Clients() {
    static std::vector<Client*> clients;
    return clients;
}
// Written under the exclusive lock; read under the shared one, which orders it. Relaxed reads
// outside a hold only serve as hints.
std::atomic<uint64_t> generation{0};
// Edits nest on their thread (a command made of other commands): only the outermost hold
// locks.
thread_local int editDepth = 0;

} // namespace

void Register(Client* client) {
    std::lock_guard lock(ClientLock());
    Clients().push_back(client);
}

void Unregister(Client* client) {
    std::lock_guard lock(ClientLock());
    auto& c = Clients();
    c.erase(std::remove(c.begin(), c.end(), client), c.end());
}

uint64_t Generation() noexcept {
    return generation.load(std::memory_order_acquire);
}

ReadHold::ReadHold() {
    ModelLock().lock_shared();
}
ReadHold::~ReadHold() {
    ModelLock().unlock_shared();
}

EditHold::EditHold() {
    if (editDepth++ > 0) return;
    ModelLock().lock();
    generation.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(ClientLock());
    for (Client* c : Clients())
        c->LetGoOfModel();
}
EditHold::~EditHold() {
    if (--editDepth > 0) return;
    generation.fetch_add(1, std::memory_order_acq_rel);
    ModelLock().unlock();
}

} // namespace ModelAccess
