#pragma once
// What the caption cursor tests share: a caption with one empty block as the editor opens it,
// the tree as the project file writes it and as the structure is (kinds and exact widths), and
// the checks that every pointer of the cursor refers into the caption.
#include "captions/caption.h"
#include "captions/captioncursor.h"
#include "captions/captionxml.h"
#include "captions/editundo.h"
#include "captions/tests/fake_measurer.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <unordered_set>

namespace cursortest {

inline std::string CaptionText(const Cap& cap) {
    pugi::xml_document doc;
    WriteCaptionXml(doc.append_child("Caption"), cap);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// Kind, exact width and children of every block, and the runs' texts.
inline void DumpDivision(const Division& d, std::string& out) {
    char head[64];
    std::snprintf(head, sizeof head, "(k%d w%.9g", d.kind, static_cast<double>(d.width));
    out += head;
    for (const auto& s : d.spans) {
        out += " \"";
        for (wchar_t c : s->text)
            out += c < 128 ? static_cast<char>(c) : '?';
        out += '"';
    }
    for (const auto& c : d.children) {
        out += ' ';
        DumpDivision(*c, out);
    }
    out += ')';
}

inline std::string Structure(const Cap& cap) {
    std::string out;
    if (cap.Root()) DumpDivision(*cap.Root(), out);
    return out;
}

// The caption and its cursor as a new editor holds them: one block with one empty run.
struct Editor {
    Editor() {
        ClearEditUndo();
        Division* block = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
        cursor.SetCurrent(block->AddSpan(std::make_unique<Span>()), 0);
        cap.Layout(measurer);
        cursor.TakeChanges();
    }
    ~Editor() { ClearEditUndo(); }
    // Lays the caption out as the editor's picture does after every command.
    void Relayout() { cap.Layout(measurer); }
    void Type(const std::wstring& text) {
        cursor.InsertText(text);
        Relayout();
    }
    void Key(CaptionKey key, bool shift = false, bool ctrl = false, int times = 1) {
        for (int i = 0; i < times; ++i) {
            cursor.BeginKey(shift);
            cursor.EndKey(cursor.Key(key, shift, ctrl), shift);
            Relayout();
        }
    }
    bool Undo(std::string* error = nullptr) {
        const bool ok = cursor.Undo(error);
        Relayout();
        return ok;
    }
    static CapPoint Middle(const Division* d) {
        return {(d->rect.left + d->rect.right) / 2, (d->rect.top + d->rect.bottom) / 2};
    }
    Cap cap{960, 540};
    FakeMeasurer measurer;
    CaptionCursor cursor{cap, measurer};
};

inline void CollectLive(const Division& d, std::unordered_set<const Span*>& spans,
                        std::unordered_set<const Division*>& divisions) {
    divisions.insert(&d);
    for (const auto& s : d.spans)
        spans.insert(s.get());
    for (const auto& c : d.children)
        CollectLive(*c, spans, divisions);
}

// The rules of the block tree: parents and captions bound, runs or blocks but not both, one
// kind per division that matches its children's widths, column widths that fill the parent.
// Returns the first broken rule, or an empty text.
inline std::string CheckDivision(const Division& d, const Cap& cap) {
    if (d.cap != &cap) return "a block bound to another caption";
    if (!d.spans.empty() && !d.children.empty()) return "a block holding runs and blocks";
    for (const auto& s : d.spans)
        if (s->division != &d) return "a run whose division is not its block";
    if (d.children.size() >= 2) {
        if (d.kind != KindRows && d.kind != KindColumns) return "blocks without a layout kind";
        float sum = 0;
        for (const auto& c : d.children) {
            const int kind = c->width < 1.0f ? KindColumns : KindRows;
            if (kind != d.kind) return "a child whose width does not fit its parent's kind";
            sum += c->width;
        }
        if (d.kind == KindColumns && std::fabs(sum - 1.0f) > 1e-3f)
            return "column widths that do not fill their parent";
    } else if (d.kind != KindNone) {
        return "a block with one child or none that keeps a layout kind";
    }
    for (const auto& c : d.children) {
        if (c->parent != &d) return "a block whose parent is not its parent";
        std::string e = CheckDivision(*c, cap);
        if (!e.empty()) return e;
    }
    return {};
}

// The tree rules, and the caret, the selection and the anchor on runs of the caption.
inline std::string CheckEditor(const Cap& cap, const CaptionCursor& cursor) {
    const Division* root = cap.Root();
    if (!root || root->parent) return "no root, or a root with a parent";
    std::string e = CheckDivision(*root, cap);
    if (!e.empty()) return e;
    std::unordered_set<const Span*> spans;
    std::unordered_set<const Division*> divisions;
    CollectLive(*root, spans, divisions);
    const Span* current = cursor.CurrentSpan();
    if (!current || !spans.count(current)) return "the caret in a run outside the caption";
    if (cursor.CurrentDivision() != current->division) return "the caret's block is not its run's";
    if (cursor.Caret() < 0 || cursor.Caret() > current->Length()) return "the caret past its run";
    for (const Span* s : cursor.Selection()) {
        if (!spans.count(s)) return "a selected run outside the caption";
        if (s->selStart < 0 || s->selStart > s->selEnd || s->selEnd > s->Length())
            return "a selection range outside its run";
    }
    if (cursor.AnchorSpan() && !spans.count(cursor.AnchorSpan()))
        return "the anchor in a run outside the caption";
    if (cursor.DroppedSelections() != 0) return "Undo restored a selection of freed runs";
    return {};
}

} // namespace cursortest
