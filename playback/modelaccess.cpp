#include "playback/modelaccess.h"

#include "project/edits/hold.h"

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

namespace {

void EnterEdit() {
    if (editDepth++ > 0) return;
    ModelLock().lock();
    generation.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(ClientLock());
    for (Client* c : Clients())
        c->LetGoOfModel();
}

void LeaveEdit() noexcept {
    if (--editDepth > 0) return;
    generation.fetch_add(1, std::memory_order_acq_rel);
    ModelLock().unlock();
}

// The edits below the engine (project/edits) take this same hold through their interface; it
// is installed when this file is linked, before main.
class EngineHold : public Edits::HoldProvider {
public:
    EngineHold() { Edits::SetHoldProvider(this); }
    void Enter() override { EnterEdit(); }
    void Leave() noexcept override { LeaveEdit(); }
};
EngineHold engineHold;

} // namespace

EditHold::EditHold() {
    EnterEdit();
}
EditHold::~EditHold() {
    LeaveEdit();
}

} // namespace ModelAccess
