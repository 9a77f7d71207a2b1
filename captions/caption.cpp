#include "captions/caption.h"

#include "captions/editundo.h"

#include <algorithm>

// ---- Span ----

std::unique_ptr<Span> Span::Clone() const {
    auto s = std::make_unique<Span>();
    static_cast<SpanAttributes&>(*s) = *this;
    s->division = division;
    s->lineHeight = lineHeight;
    s->rightExtent = rightExtent;
    s->text = text;
    s->firstRect = firstRect;
    s->middleRect = middleRect;
    s->lastRect = lastRect;
    s->firstCount = firstCount;
    s->middleCount = middleCount;
    s->lastCount = lastCount;
    s->middleLines = middleLines;
    return s;
}

bool Span::SameAttributes(const Span& other) const noexcept {
    return division == other.division && background == other.background && colour == other.colour &&
           size == other.size && style == other.style && family == other.family;
}

Span* Span::Previous() const {
    if (!division) return nullptr;
    const int i = division->IndexOfSpan(this);
    if (i > 0) return division->spans[i - 1].get();
    Division* leaf = division->PreviousLeaf(true);
    return leaf && !leaf->spans.empty() ? leaf->spans.back().get() : nullptr;
}

Span* Span::Next() const {
    if (!division) return nullptr;
    const int i = division->IndexOfSpan(this);
    if (i >= 0 && i + 1 < static_cast<int>(division->spans.size()))
        return division->spans[i + 1].get();
    Division* leaf = division->NextLeaf(true);
    return leaf && !leaf->spans.empty() ? leaf->spans.front().get() : nullptr;
}

// ---- Division ----

Division::Division(Cap* cap, float width) : width(width), cap(cap) {}

Division::~Division() {
    children.clear();
    spans.clear();
}

std::unique_ptr<Division> Division::Clone(Cap* toCap) const {
    auto d = std::make_unique<Division>(toCap, width);
    d->textAlign = textAlign;
    d->verticalAlign = verticalAlign;
    d->kind = kind;
    d->background = background;
    d->margins = margins;
    d->rect = rect;
    d->marginPixels = marginPixels;
    for (const auto& s : spans)
        d->AddSpan(s->Clone());
    // The clone's kind is already the original's; children join without changing it.
    for (const auto& c : children) {
        auto child = c->Clone(toCap);
        child->parent = d.get();
        d->children.push_back(std::move(child));
    }
    return d;
}

Span* Division::AddSpan(std::unique_ptr<Span> span) {
    span->division = this;
    spans.push_back(std::move(span));
    return spans.back().get();
}

Span* Division::InsertSpan(std::unique_ptr<Span> span, int index) {
    index = std::clamp(index, 0, static_cast<int>(spans.size()));
    span->division = this;
    Span* s = span.get();
    spans.insert(spans.begin() + index, std::move(span));
    return s;
}

int Division::IndexOfSpan(const Span* span) const noexcept {
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].get() == span) return static_cast<int>(i);
    return -1;
}

std::unique_ptr<Span> Division::UnlinkSpan(Span* span) {
    const int i = IndexOfSpan(span);
    if (i < 0) return nullptr;
    std::unique_ptr<Span> s = std::move(spans[i]);
    spans.erase(spans.begin() + i);
    return s;
}

void Division::CheckChild(Division& child) {
    const int childKind = child.width < 1.0f ? KindColumns : KindRows;
    if (kind == KindNone) {
        if (!spans.empty()) throw ETextContent();
        if (!children.empty()) kind = childKind;
    } else if (childKind != kind) {
        throw ETextLayout();
    }
    if (!spans.empty()) throw ETextContent();
    child.parent = this;
}

Division* Division::AddChild(std::unique_ptr<Division> child) {
    return InsertChildAt(std::move(child), static_cast<int>(children.size()));
}

Division* Division::InsertChild(std::unique_ptr<Division> child, const Division* reference,
                                bool before) {
    int index = IndexOfChild(reference);
    if (index < 0)
        index = static_cast<int>(children.size());
    else if (!before)
        ++index;
    return InsertChildAt(std::move(child), index);
}

Division* Division::InsertChildAt(std::unique_ptr<Division> child, int index) {
    const int savedKind = kind;
    try {
        CheckChild(*child);
    } catch (...) {
        kind = savedKind;
        throw;
    }
    index = std::clamp(index, 0, static_cast<int>(children.size()));
    Division* d = child.get();
    children.insert(children.begin() + index, std::move(child));
    return d;
}

int Division::IndexOfChild(const Division* child) const noexcept {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child) return static_cast<int>(i);
    return -1;
}

std::unique_ptr<Division> Division::UnlinkChild(const Division* child) {
    const int i = IndexOfChild(child);
    if (i < 0) return nullptr;
    std::unique_ptr<Division> d = std::move(children[i]);
    children.erase(children.begin() + i);
    return d;
}

void Division::RemoveChild(Division* child) {
    const int index = IndexOfChild(child);
    if (index < 0) return;
    if (kind == KindColumns && children.size() > 1) {
        Division* neighbour =
            index == 0 ? children[1].get() : children[static_cast<size_t>(index) - 1].get();
        PushEditUndo(std::make_unique<EditUndoDivisionWidth>(neighbour, nullptr, 0), true);
        neighbour->width += child->width;
    }
    {
        auto record = std::make_unique<EditUndoDivisionDelete>(child);
        record->Take(UnlinkChild(child));
        PushEditUndo(std::move(record), true);
    }
    if (children.size() != 1) return;
    kind = KindNone;
    Division* grandparent = parent;
    if (!grandparent) return;
    Division* remaining = children.front().get();
    auto record = std::make_unique<EditUndoDivisionPromote>(remaining, this);
    EditUndoDivisionPromote* promote = record.get();
    PushEditUndo(std::move(record), true);
    std::unique_ptr<Division> moving = std::move(children.front());
    children.clear();
    moving->width = width;
    // The child takes this division's place: the grandparent keeps its kind (inserting before
    // unlinking would otherwise give a grandparent of one child a layout kind).
    const int grandparentKind = grandparent->kind;
    grandparent->InsertChild(std::move(moving), this, true);
    // This division now belongs to the record (it stays alive for the caller's loop).
    promote->Take(grandparent->UnlinkChild(this));
    grandparent->kind = grandparentKind;
}

Span* Division::SplitSpan(Span* span, int position, bool recordUndo) {
    const int index = IndexOfSpan(span);
    if (index < 0) return nullptr;
    if (recordUndo) PushEditUndo(std::make_unique<EditUndoSplitSpan>(span), false);
    position = std::clamp(position, 0, span->Length());
    std::unique_ptr<Span> second = span->Clone();
    second->text = span->text.substr(static_cast<size_t>(position));
    span->text.resize(static_cast<size_t>(position));
    return InsertSpan(std::move(second), index + 1);
}

void Division::Normalize() {
    if (!spans.empty()) {
        Span* kept = nullptr;
        for (size_t i = 0; i < spans.size();) {
            Span* run = spans[i].get();
            if (run->text.empty() && spans.size() >= 2) {
                auto record = std::make_unique<EditUndoDeleteSpan>(run);
                record->Take(UnlinkSpan(run));
                PushEditUndo(std::move(record), true);
                continue;
            }
            if (kept && kept->SameAttributes(*run)) {
                kept->text += run->text;
                std::unique_ptr<Span> removed = UnlinkSpan(run);
                auto record = std::make_unique<EditUndoMergeSpans>(kept, std::move(removed));
                PushEditUndo(std::move(record), true);
                continue;
            }
            kept = run;
            ++i;
        }
    }
    // A child's normalisation may replace the child in this list by its own single child;
    // removing an emptied child may in turn dissolve this division into its parent (then this
    // list is empty and the loop ends).
    for (size_t i = 0; i < children.size();) {
        children[i]->Normalize();
        if (i < children.size() && children[i]->IsEmpty()) {
            RemoveChild(children[i].get());
            continue;
        }
        ++i;
    }
}

bool Division::SetWidth(float w) {
    float d = w - width;
    if (d == 0.0f) return false;
    if (!parent || parent->kind != KindColumns || parent->children.size() <= 1) {
        width = w;
        return false;
    }
    const int index = parent->IndexOfChild(this);
    const auto& siblings = parent->children;
    Division* neighbour = index + 1 < static_cast<int>(siblings.size())
                              ? siblings[static_cast<size_t>(index) + 1].get()
                              : siblings[static_cast<size_t>(index) - 1].get();
    if (neighbour->width - d < 0.02f) d = neighbour->width - 0.02f;
    if (width + d < 0.02f) d = 0.02f - width;
    width += d;
    neighbour->width -= d;
    return d != 0.0f;
}

void Division::CollectText(std::wstring& text, size_t limit) const {
    for (const auto& s : spans) {
        text += s->text;
        text += L' ';
        if (text.size() >= limit) return;
    }
    for (const auto& c : children)
        c->CollectText(text, limit);
}

Division* Division::PreviousLeaf(bool onlyWithSpans) const {
    const Division* from = this;
    for (;;) {
        const Division* d = from;
        Division* sibling = nullptr;
        while (d->parent) {
            const int i = d->parent->IndexOfChild(d);
            if (i > 0) {
                sibling = d->parent->children[static_cast<size_t>(i) - 1].get();
                break;
            }
            d = d->parent;
        }
        if (!sibling) return nullptr;
        while (!sibling->children.empty())
            sibling = sibling->children.back().get();
        if (!onlyWithSpans || !sibling->spans.empty()) return sibling;
        from = sibling;
    }
}

Division* Division::NextLeaf(bool onlyWithSpans) const {
    const Division* from = this;
    for (;;) {
        const Division* d = from;
        Division* sibling = nullptr;
        while (d->parent) {
            const int i = d->parent->IndexOfChild(d);
            if (i >= 0 && i + 1 < static_cast<int>(d->parent->children.size())) {
                sibling = d->parent->children[static_cast<size_t>(i) + 1].get();
                break;
            }
            d = d->parent;
        }
        if (!sibling) return nullptr;
        while (!sibling->children.empty())
            sibling = sibling->children.front().get();
        if (!onlyWithSpans || !sibling->spans.empty()) return sibling;
        from = sibling;
    }
}

void BindToCap(Division& division, Cap* cap) noexcept {
    division.cap = cap;
    for (auto& c : division.children)
        BindToCap(*c, cap);
}

// ---- Cap ----

Cap::Cap(int width, int height) : Width(width), Height(height) {
    Reset();
}

Cap::~Cap() = default;

void Cap::Reset() {
    root_ = std::make_unique<Division>(this, 1.0f);
}

void Cap::Assign(const Cap& other) {
    if (&other == this) return;
    Width = other.Width;
    Height = other.Height;
    Scroll = other.Scroll;
    root_ = other.root_ ? other.root_->Clone(this) : std::make_unique<Division>(this, 1.0f);
}

std::unique_ptr<Division> Cap::SwapRoot(std::unique_ptr<Division> division) {
    if (division) {
        division->parent = nullptr;
        BindToCap(*division, this);
    }
    std::swap(root_, division);
    return division;
}
