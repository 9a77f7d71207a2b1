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
// How many clients are registered: the checks of the edit rule ask it without a lock.
std::atomic<int> clientCount{0};

} // namespace

void Register(Client* client) {
    std::lock_guard lock(ClientLock());
    Clients().push_back(client);
    clientCount.store(int(Clients().size()), std::memory_order_release);
}

void Unregister(Client* client) {
    std::lock_guard lock(ClientLock());
    auto& c = Clients();
    c.erase(std::remove(c.begin(), c.end(), client), c.end());
    clientCount.store(int(c.size()), std::memory_order_release);
}

uint64_t Generation() noexcept {
    return generation.load(std::memory_order_acquire);
}

// A thread inside its own edit already excludes every other: its read hold takes nothing.
ReadHold::ReadHold() : locked_(editDepth == 0) {
    if (locked_) ModelLock().lock_shared();
}
ReadHold::~ReadHold() {
    if (locked_) ModelLock().unlock_shared();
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
    bool Unguarded() const noexcept override {
        return editDepth == 0 && clientCount.load(std::memory_order_acquire) > 0;
    }
    bool ReaderRegistered() const noexcept override {
        return clientCount.load(std::memory_order_acquire) > 0;
    }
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
