#include "project/host.h"

#include "project/views.h"

void ModelHost::ShowError(const std::wstring&) {}
void ModelHost::ShowWarning(const std::wstring&) {}
void ModelHost::ShowInformation(const std::wstring&) {}
int ModelHost::AskYesNo(const std::wstring&) {
    return 6;
}
int ModelHost::AskYesNoCancel(const std::wstring&) {
    return 6;
}
Ticks ModelHost::SnapToGrid(Ticks t) {
    return t;
}
void ModelHost::SetUndoCaption(const std::wstring&) {}
void ModelHost::SetRedoCaption(const std::wstring&) {}
std::unique_ptr<SectionFrame> ModelHost::CreateSectionFrame(Section&) {
    return nullptr;
}
std::unique_ptr<TrackHeader> ModelHost::CreateTrackHeader(Track&, bool) {
    return nullptr;
}

namespace {
ModelHost quietHost;
ModelHost* currentHost = &quietHost;
} // namespace

void SetModelHost(ModelHost* host) noexcept {
    currentHost = host ? host : &quietHost;
}
ModelHost& Host() noexcept {
    return *currentHost;
}
