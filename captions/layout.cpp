// The caption's flow layout and its painting. Runs of different fonts share lines; lines break
// at blanks and line feeds; every line is aligned as a unit; blocks stack as rows or sit side
// by side as columns. A run is placed in up to three parts: the part continuing the current
// line after the previous run (first), whole lines of its own (middle), and its last line,
// which the following runs continue (last).
#include "captions/layout.h"

#include "captions/caption.h"
#include "platform/base/rounding.h"

#include <QColor>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace {

// The line feed is left out because it forces a break, while these characters only allow one. A
// no-break space is not listed and so holds its words together.
bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f';
}

bool AboutEqual(float a, float b) noexcept {
    // The tolerance grows with the values: near 1000 it is 0.00125. The fixed floor serves when
    // both are zero.
    float tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6f;
    if (tolerance == 0.0f) tolerance = 6.25e-37f;
    return std::fabs(a - b) <= tolerance;
}

// Left and top edges belong to the rectangle and right and bottom edges do not, so a point on the
// edge between two adjoining blocks falls to the second.
bool Contains(const CapRect& r, CapPoint p) noexcept {
    return (p.x > r.left || AboutEqual(p.x, r.left)) && (p.y > r.top || AboutEqual(p.y, r.top)) &&
           p.x < r.right && p.y < r.bottom;
}

bool Overlaps(const CapRect& r, const CapRect& clip) noexcept {
    // Rectangles that only touch count as overlapping.
    return !(r.right < clip.left || r.bottom < clip.top || clip.right < r.left ||
             clip.bottom < r.top);
}

// Strips everything up to the blank's code, so line feeds and other control characters go too.
std::wstring_view TrimTrailing(std::wstring_view s) noexcept {
    while (!s.empty() && s.back() <= L' ')
        s.remove_suffix(1);
    return s;
}

std::wstring_view Trim(std::wstring_view s) noexcept {
    s = TrimTrailing(s);
    while (!s.empty() && s.front() <= L' ')
        s.remove_prefix(1);
    return s;
}

QString ToQString(std::wstring_view text) {
    QString s;
    s.reserve(static_cast<qsizetype>(text.size()));
    for (wchar_t c : text)
        if (c != L'\n') s.append(QChar(static_cast<char16_t>(c)));
    return s;
}

std::wstring_view Slice(const std::wstring& text, int from, int count) {
    // Both values are limited so that substr cannot throw: with five characters, from 4 and count
    // 3 give one character.
    const int n = static_cast<int>(text.size());
    from = std::clamp(from, 0, n);
    count = std::clamp(count, 0, n - from);
    return std::wstring_view(text).substr(static_cast<size_t>(from), static_cast<size_t>(count));
}

void MoveRect(CapRect& r, float dx, float dy) noexcept {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}

// Draws one line of text with its bottom at `bottom`, starting at x.
void DrawLine(QPainter& painter, TextMeasurer& m, float x, float bottom, std::wstring_view text) {
    if (text.empty()) return;
    // drawText wants the baseline, which lies the font's descent above the bottom. Runs of
    // different fonts can so share one line bottom.
    painter.drawText(QPointF(x, bottom - m.Descent()), ToQString(text));
}

} // namespace

// ---- Measuring and breaking ----

bool IsBreakChar(wchar_t c) noexcept {
    // BreakLines wraps at blanks and line feeds only. The hyphen matters to Flow, which asks
    // whether a line cut inside a long word happened to end at an acceptable place.
    return c == L'\n' || c == L'-' || IsBlank(c);
}

float TextWidth(TextMeasurer& measurer, std::wstring_view text) {
    if (text.empty()) return 0.0f;
    return measurer.Width(text);
}

// Lines carry a 1-based start and a length and cover the text without gaps, each keeping its
// trailing blanks. With glyphs of equal width and room for three, "ab cd" gives {1, 3} and {4, 2}.
std::vector<TextLine> BreakLines(TextMeasurer& m, float width, std::wstring_view text) {
    std::vector<TextLine> lines;
    const size_t n = text.size();
    if (n == 0) {
        // Empty text still gives one line, so callers can rely on the result not being empty.
        lines.push_back({1, 0});
        return lines;
    }
    // In a column too narrow for this sample each character gets a line of its own, line feeds
    // included.
    if (TextWidth(m, L"W ") > width) {
        lines.reserve(n);
        for (size_t i = 0; i < n; ++i)
            lines.push_back({static_cast<int>(i) + 1, 1});
        return lines;
    }
    // Without a limit only line feeds end a line, and no word is measured.
    const bool wrap = width < UnlimitedWidth;
    auto push = [&](size_t start, size_t end) {
        lines.push_back({static_cast<int>(start) + 1, static_cast<int>(end - start)});
    };
    size_t lineStart = 0, pos = 0, wordEnd = 0, blankEnd = 0;
    float lineWidth = 0.0f;
    float spaceWidth = -1.0f; // measured once: most words end in one blank
    for (;;) {
        if (pos >= n) {
            push(lineStart, n);
            break;
        }
        if (text[pos] == L'\n') {
            push(lineStart, pos + 1);
            lineStart = pos = pos + 1;
            lineWidth = 0.0f;
            // A line feed at the very end opens one more, empty line: "ab\n" gives {1, 3} and {4,
            // 0}.
            if (pos >= n) {
                push(n, n);
                break;
            }
            continue;
        }
        // A word broken over lines is scanned once, not again from every line it starts.
        if (pos >= wordEnd) {
            wordEnd = pos;
            while (wordEnd < n && !IsBlank(text[wordEnd]) && text[wordEnd] != L'\n')
                ++wordEnd;
            blankEnd = wordEnd;
            while (blankEnd < n && IsBlank(text[blankEnd]))
                ++blankEnd;
        }
        if (wrap) {
            // The word's width, or of as much of it (doubling from a few characters) as shows
            // that it does not fit: a long word costs what its lines hold.
            const size_t length = wordEnd - pos;
            size_t k = std::min<size_t>(32, length);
            float wordWidth;
            for (;;) {
                wordWidth = TextWidth(m, text.substr(pos, k));
                if (k == length || lineWidth + wordWidth > width) break;
                k = std::min(k * 2, length);
            }
            if (lineWidth + wordWidth > width) {
                // The word moves to a new line whole. The next round meets it again at the line's
                // start with its end already known.
                if (pos > lineStart) {
                    push(lineStart, pos);
                    lineStart = pos;
                    lineWidth = 0.0f;
                    continue;
                }
                // A word wider than a whole line: as many characters as fit (at least one).
                // The count is bracketed by doubling from one before it is halved down, so a line
                // costs measures of what it holds, not of the whole rest of the word.
                const size_t most = wordEnd - pos;
                // `lo` is the longest length known to fit, or 1. If 10 of 30 characters fit,
                // doubling stops at lo 8 and hi 16, and halving tries 12, 10 and 11 and ends at
                // 10.
                size_t lo = 1, hi = 2;
                while (hi < most && TextWidth(m, text.substr(pos, hi)) <= width) {
                    lo = hi;
                    hi *= 2;
                }
                hi = std::min(hi, most);
                while (lo < hi) {
                    // Rounded up, because with lo 3 and hi 4 a middle of 3 would repeat forever.
                    const size_t mid = (lo + hi + 1) / 2;
                    if (TextWidth(m, text.substr(pos, mid)) <= width)
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                if (pos + lo < wordEnd) {
                    push(lineStart, pos + lo);
                    // The rest of the same word goes on from here; wordEnd still holds and
                    // lineWidth is already zero.
                    lineStart = pos = pos + lo;
                    continue;
                }
                // Reached when nothing of the word is left to cut, as with a single character
                // wider than the line. It stays on this line, and its full width is needed below.
                wordWidth = TextWidth(m, text.substr(pos, most));
            }
            const bool oneBlank = blankEnd - wordEnd == 1 && text[wordEnd] == L' ';
            if (oneBlank && spaceWidth < 0) spaceWidth = TextWidth(m, L" ");
            // Blanks after a word count towards the line but never break it themselves: they may
            // hang past the edge, and the next word then wraps.
            lineWidth +=
                wordWidth +
                (oneBlank ? spaceWidth : TextWidth(m, text.substr(wordEnd, blankEnd - wordEnd)));
        }
        pos = blankEnd;
    }
    return lines;
}

// ---- Span ----

void Span::PrepareFont(TextMeasurer& m) {
    // Font sizes are fractions of the caption's height: 0.1 of 480 gives 48. A run outside a
    // caption gets zero.
    const float height = division && division->cap ? static_cast<float>(division->cap->Height) : 0;
    m.SetFont(family, height * size, style);
    // Flow, CaretPoint and Paint rely on this being refreshed along with the font.
    lineHeight = m.LineHeight();
}

// Places the run from x0, where the previous run ended, on the line whose top is cur.top. The
// vertical places are provisional: AlignLine later moves the parts down once the line's tallest
// run is known. Except in a column under two pixels wide, the three counts add up to Length().
void Span::Flow(TextMeasurer& m, const CapRect& cur, float x0) {
    PrepareFont(m);
    firstCount = middleCount = lastCount = 0;
    rightExtent = 0;
    middleLines.clear();
    firstRect = {x0, cur.top, cur.right, cur.top + lineHeight};
    lastRect = firstRect;
    middleRect = {cur.left, cur.top, cur.right, cur.top};
    const int length = Length();
    // An empty run keeps a box of line height and no width, which gives the caret a place and
    // still counts for the line's height.
    if (text.empty()) {
        lastRect.right = x0;
        return;
    }
    if (cur.Width() < 2.0f) {
        lastRect.right = x0;
        // Too narrow to place text: all counts stay zero, but one line per character is reserved.
        // Five characters take four middle lines and the last one.
        middleRect.bottom += static_cast<float>(length - 1) * lineHeight;
        return;
    }
    const bool scrolling =
        division && division->cap &&
        (division->cap->Scroll == ScrollLeft || division->cap->Scroll == ScrollRight);
    const std::wstring_view all(text);

    // Continue the current line.
    if (cur.right - x0 > 0 && x0 != cur.left) {
        // Captions that scroll sideways do not wrap; only line feeds end their lines.
        if (scrolling) firstRect.right = UnlimitedWidth;
        const std::vector<TextLine> lines = BreakLines(m, firstRect.Width(), all);
        if (lines.size() == 1) {
            const float w = TextWidth(m, all);
            // The whole run fits behind the previous one, so it is all last part and the next run
            // continues from there. If it does not fit, firstCount stays 0 and the run moves to a
            // new line.
            if (w <= firstRect.Width()) {
                lastCount = length;
                firstRect.bottom = firstRect.top;
                lastRect.right = lastRect.left + w;
                rightExtent = lastRect.right;
                return;
            }
        } else {
            // The second line's 1-based start less one is the length of the first.
            const int t = lines[1].start - 1; // characters on the first line
            // Character t, counted from 1: the last one of the first line. Only a line that
            // ends at a break keeps its words on the current line.
            if (t >= 1 && IsBreakChar(text[static_cast<size_t>(t) - 1])) {
                const std::wstring_view head = all.substr(0, static_cast<size_t>(t));
                // A leading line feed only closes the current line. It forms a first part of one
                // character and no width.
                if (head.front() == L'\n' || head.front() == L'\r') {
                    firstCount = 1;
                    firstRect = {x0, cur.top, x0, cur.top + lineHeight};
                } else {
                    const std::wstring_view trimmed = TrimTrailing(head);
                    // The width leaves trailing blanks out so that they do not disturb the
                    // alignment, while the count keeps them. A head of blanks alone is not placed
                    // here.
                    if (!trimmed.empty()) {
                        firstRect.right = x0 + TextWidth(m, trimmed);
                        rightExtent = firstRect.right;
                        firstCount = t;
                    }
                }
            }
        }
    }
    if (firstCount == 0) {
        // At the left edge there is no line to continue, so the first part loses its height and
        // the middle starts at cur.top. Otherwise an empty first part closes the current line and
        // the text starts below it.
        if (x0 == cur.left)
            firstRect.bottom = firstRect.top;
        else
            firstRect = {x0, cur.top, x0, cur.top + lineHeight};
    }

    const std::wstring_view rest = all.substr(static_cast<size_t>(firstCount));
    const int restLength = static_cast<int>(rest.size());
    middleRect.top = middleRect.bottom = firstRect.bottom;
    lastRect.left = cur.left;
    size_t lineCount = 1;
    if (!rest.empty()) {
        if (scrolling) middleRect.right = UnlimitedWidth;
        std::vector<TextLine> lines = BreakLines(m, middleRect.Width(), rest);
        lineCount = lines.size();
        if (scrolling && lines.size() > 1) {
            float widest = 0;
            for (const TextLine& l : lines)
                widest = std::max(widest, TextWidth(m, rest.substr(static_cast<size_t>(l.start) - 1,
                                                                   static_cast<size_t>(l.length))));
            rightExtent = std::max(rightExtent, middleRect.left + widest);
            // The middle shrinks from unlimited width to the widest line, which gives centred and
            // right-aligned lines a real edge.
            middleRect.right = rightExtent;
        }
        if (lines.size() == 1) {
            lastCount = restLength;
        } else {
            // The start counts from 1 within `rest`: with 10 characters and a last line starting
            // at 8, the last part has 3 and the middle 7.
            lastCount = restLength - lines.back().start + 1;
            middleCount = restLength - lastCount;
            lines.pop_back();
            middleLines = std::move(lines);
        }
    }
    // Happens when the first part took everything, as for a run of just a line feed behind another
    // run.
    if (rest.empty()) lastCount = 0;
    // The last line has its own rectangle, so the middle is one line shorter than the count.
    middleRect.bottom = static_cast<float>(lineCount - 1) * lineHeight + middleRect.top;
    lastRect.top = middleRect.bottom;
    lastRect.bottom = lastRect.top + lineHeight;
    const std::wstring_view lastText = rest.substr(static_cast<size_t>(restLength - lastCount));
    // The sliver makes the next run's x0 differ from cur.left, so Flow treats that run as
    // continuing this line.
    lastRect.right =
        lastText.empty() ? lastRect.left + 0.01f : lastRect.left + TextWidth(m, lastText);
    if (scrolling) rightExtent = std::max(rightExtent, lastRect.right);
}

void Span::Offset(float dx, float dy) noexcept {
    MoveRect(firstRect, dx, dy);
    MoveRect(middleRect, dx, dy);
    MoveRect(lastRect, dx, dy);
}

// Finds the part that holds the index, then measures the text between that part's or line's start
// and the index. An index equal to firstCount belongs to the part below, so the caret shows at the
// start of the next line.
CapPoint Span::CaretPoint(TextMeasurer& m, int index, bool centred) {
    index = std::clamp(index, 0, Length());
    CapRect r;
    int base = 0;
    if (text.empty()) {
        r = lastRect;
    } else if (index < firstCount) {
        r = firstRect;
    } else if (index < firstCount + middleCount && !middleLines.empty()) {
        const int local = index - firstCount + 1;
        size_t h = 0;
        // Starts ascend, so the last line that starts at or before the position holds it.
        for (size_t i = 0; i < middleLines.size(); ++i)
            if (middleLines[i].start <= local) h = i;
        const TextLine& line = middleLines[h];
        r = middleRect;
        MoveRect(r, 0, static_cast<float>(h) * lineHeight);
        const int align = division ? division->textAlign : AlignLeft;
        // middleRect spans the whole width and AlignLine does not shift it, so the offset of a
        // centred or right-aligned line is worked out here.
        if (align != AlignLeft) {
            PrepareFont(m);
            const float w = TextWidth(m, Slice(text, firstCount + line.start - 1, line.length));
            if (align == AlignRight) {
                r.left = r.right - w;
            } else {
                r.left += (r.Width() - w) * 0.5f;
                r.right = r.left + w;
            }
        }
        base = firstCount + line.start - 1;
        // r has the height of the whole middle part, so centring in it would put the caret on the
        // wrong line.
        centred = false;
    } else {
        r = lastRect;
        base = firstCount + middleCount;
    }
    float x = r.left;
    if (index - base >= 1) {
        PrepareFont(m);
        x = r.left + TextWidth(m, Slice(text, base, index - base));
    }
    float y = r.top;
    // A taller run may have stretched the line; this centres the caret's own line height in it.
    if (centred) y += (r.Height() - lineHeight) * 0.5f;
    return {x, y};
}

float Span::LineHeightAt(int index) const noexcept {
    // First and last parts may share their line with taller runs, so their rectangles count rather
    // than lineHeight.
    if (index < firstCount) return firstRect.Height();
    if (index < firstCount + middleCount) return lineHeight;
    return lastRect.Height();
}

// Picks the part by the point's height and then bisects over the caret places CaretPoint gives.
// This works because those places ascend in reading order. It uses the rectangles of the last
// layout.
int Span::HitTest(TextMeasurer& m, CapPoint point) {
    const int length = Length();
    float x = point.x, y = point.y;
    int lo, hi;
    float row;
    if (y < firstRect.bottom && firstCount > 0) {
        lo = 0;
        hi = firstCount - 1;
        if (x < firstRect.left) return 0;
        // Not firstCount, whose caret place is already on the next line.
        if (x > firstRect.right) return firstCount - 1;
        row = firstRect.Height();
        y = std::max(y, firstRect.top);
    } else if (y < middleRect.bottom && middleCount > 0) {
        lo = firstCount;
        hi = firstCount + middleCount - 1;
        row = lineHeight;
        y = std::max(y, middleRect.top);
    } else {
        lo = firstCount + middleCount;
        hi = length;
        if (x < lastRect.left) return std::clamp(lo, 0, length);
        if (x > lastRect.right) return length;
        row = lastRect.Height();
        y = std::clamp(y, lastRect.top, std::max(lastRect.top, lastRect.bottom));
    }
    PrepareFont(m);
    int mid;
    CapPoint c;
    float cellBottom;
    // Compares rows first and x only within a row. It ends at a caret place within one unit left
    // of the point, or when at most one step is left between the bounds.
    do {
        mid = lo + (hi - lo) / 2;
        c = CaretPoint(m, mid, false);
        cellBottom = c.y + row;
        if (c.y > y)
            hi = mid;
        else if (y > cellBottom)
            lo = mid;
        else if (c.x > x)
            hi = mid;
        else if (x > c.x + 1)
            lo = mid;
        else
            break;
    } while ((hi - lo) / 2 > 0);
    if ((x > c.x || AboutEqual(x, c.x)) && x < c.x + 1 && y < cellBottom &&
        (y > c.y || AboutEqual(y, c.y)))
        return std::clamp(mid, 0, length);
    // Looks at the caret place on the point's side of `mid`; the nearer of the two wins. With
    // places at 10 and 20, a point at 16 goes to 20, as 16 is less than 36.
    int n = (y <= cellBottom && (y < c.y || x < c.x)) ? mid - 1 : mid + 1;
    // Around empty runs the neighbour may fall outside the run: stay inside it.
    n = std::clamp(n, 0, length);
    const float dn = CaretPoint(m, n, false).x - x, dm = c.x - x;
    return std::clamp(dn * dn < dm * dm ? n : mid, 0, length);
}

void Span::Paint(QPainter& painter, TextMeasurer& m, const CapRect& clip, bool highlight) {
    PrepareFont(m);
    painter.setFont(m.Font());
    painter.setPen(QColor::fromRgba(colour));
    // Slanted glyphs lean out of their box. The allowance affects only the test against the clip,
    // not where text is drawn.
    const float overhang = (style & FontItalic) ? 0.15f * lineHeight : 0.0f;
    auto drawRect = [&](CapRect r) {
        r.right += overhang;
        return r;
    };
    if (firstCount > 0 && Overlaps(drawRect(firstRect), clip))
        DrawLine(painter, m, firstRect.left, firstRect.bottom,
                 TrimTrailing(Slice(text, 0, firstCount)));
    if (middleCount > 0 && Overlaps(drawRect(middleRect), clip)) {
        const int align = division ? division->textAlign : AlignLeft;
        for (size_t i = 0; i < middleLines.size(); ++i) {
            const float top = middleRect.top + static_cast<float>(i) * lineHeight;
            const float bottom = top + lineHeight;
            if (bottom < clip.top || top > clip.bottom) continue;
            const TextLine& line = middleLines[i];
            const std::wstring_view lineText =
                Trim(Slice(text, firstCount + line.start - 1, line.length));
            float left = middleRect.left;
            if (align == AlignCenter)
                left += (middleRect.Width() - TextWidth(m, lineText)) * 0.5f;
            else if (align == AlignRight)
                left = middleRect.right - TextWidth(m, lineText);
            DrawLine(painter, m, left, bottom, lineText);
        }
    }
    if (lastCount > 0 && Overlaps(drawRect(lastRect), clip))
        DrawLine(painter, m, lastRect.left, lastRect.bottom,
                 Slice(text, Length() - lastCount, lastCount));

    if (!highlight || selStart >= selEnd) return;
    const QColor selection = QColor::fromRgba(0xB20000FF); // 0xFF0000FF at 70 %
    // Empty or inverted pieces are skipped, so the steps below need not check for them.
    auto fill = [&](float l, float t, float r, float b) {
        if (r > l && b > t) painter.fillRect(QRectF(l, t, r - l, b - t), selection);
    };
    CapPoint p0 = CaretPoint(m, selStart, false);
    const CapPoint p1 = CaretPoint(m, selEnd, false);
    const float lineLeft = division ? division->rect.left + division->marginPixels.left : 0;
    if (selStart < firstCount) {
        fill(p0.x, firstRect.top, selEnd < firstCount ? p1.x : firstRect.right, firstRect.bottom);
        // The first line is done; what remains of the selection starts at the left of the line
        // below.
        p0 = {lineLeft, firstRect.bottom};
    }
    if (selStart < firstCount + middleCount && firstCount < selEnd && lineHeight > 0) {
        // Rows between the two ends, counting both. If the selection covers three middle lines and
        // ends in the last part, p1 lies three rows down: the count is 4, the limit 3, and all
        // three rows are filled to the right edge.
        int count = Rounding::To<int>((p1.y - p0.y) / lineHeight) + 1;
        const int limit = Rounding::To<int>((middleRect.bottom - p0.y) / lineHeight);
        const bool cut = count > limit;
        count = std::min(count, limit);
        for (int i = 0; i < count; ++i) {
            const float top = p0.y + static_cast<float>(i) * lineHeight;
            const float left = i == 0 ? p0.x : lineLeft;
            const float right = (i == count - 1 && !cut) ? p1.x : middleRect.right;
            fill(left, top, right, top + lineHeight);
        }
        // The selection reached the last line from above, so that line is filled from its left.
        // When it starts in the last part, p0 keeps its caret place.
        p0.x = lineLeft;
    }
    if (selEnd >= firstCount + middleCount) fill(p0.x, lastRect.top, p1.x, lastRect.bottom);
}

// ---- Descriptions of a painting ----

namespace {

// Folds `value` into the digest `seed`.
template <typename T> void Mix(size_t& seed, const T& value) {
    // The shifted seed makes the order of the values count, so callers must mix the same fields in
    // the same order for two digests to be comparable.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void MixRect(size_t& seed, const CapRect& r) {
    Mix(seed, r.left);
    Mix(seed, r.top);
    Mix(seed, r.right);
    Mix(seed, r.bottom);
}

CapRect Union(const CapRect& a, const CapRect& b) noexcept {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

CapRect Grown(CapRect r, float by) noexcept {
    r.left -= by;
    r.top -= by;
    r.right += by;
    r.bottom += by;
    return r;
}

bool SameItem(const PaintItem& a, const PaintItem& b) noexcept {
    return a.look == b.look && a.area.left == b.area.left && a.area.top == b.area.top &&
           a.area.right == b.area.right && a.area.bottom == b.area.bottom;
}

bool ItemBefore(const PaintItem& a, const PaintItem& b) noexcept {
    // ChangedArea needs one fixed order for both lists, so ties in the digest are settled by the
    // four edges.
    if (a.look != b.look) return a.look < b.look;
    if (a.area.left != b.area.left) return a.area.left < b.area.left;
    if (a.area.top != b.area.top) return a.area.top < b.area.top;
    if (a.area.right != b.area.right) return a.area.right < b.area.right;
    return a.area.bottom < b.area.bottom;
}

} // namespace

// Adds one item per visible piece of text, with a digest of what decides its look. Whatever Paint
// comes to depend on must also be mixed in here, or ChangedArea would miss a change to it.
void Span::Describe(const CapRect& clip, bool highlight, std::vector<PaintItem>& items) const {
    // Glyphs reach past their line's box (accents, italic slant, side bearings): every text
    // item claims a margin of a line around it.
    const float pad = std::max(2.0f, lineHeight);
    size_t font = 0;
    Mix(font, family);
    Mix(font, size);
    Mix(font, style);
    Mix(font, colour);
    // The pixel size of the font is size times this height.
    Mix(font, division && division->cap ? division->cap->Height : 0);
    auto add = [&](const CapRect& box, std::wstring_view shown, int kind) {
        const CapRect area = Grown(box, pad);
        if (!Overlaps(area, clip)) return;
        size_t look = font;
        // Keeps equal text in equal boxes apart when it belongs to different parts.
        Mix(look, kind);
        Mix(look, shown);
        MixRect(look, box);
        items.push_back({area, look});
    };
    if (firstCount > 0) add(firstRect, Slice(text, 0, firstCount), 1);
    if (middleCount > 0 && !middleLines.empty() && lineHeight > 0) {
        const int align = division ? division->textAlign : AlignLeft;
        // Only the lines near the clip: a long run has far more lines than a view shows.
        const float reach = pad + lineHeight;
        const auto count = static_cast<ptrdiff_t>(middleLines.size());
        const auto first = std::clamp<ptrdiff_t>(
            static_cast<ptrdiff_t>(std::floor((clip.top - reach - middleRect.top) / lineHeight)), 0,
            count);
        for (ptrdiff_t i = first; i < count; ++i) {
            const float top = middleRect.top + static_cast<float>(i) * lineHeight;
            // Lines only go further down from here, so none of the rest can show.
            if (top - reach > clip.bottom) break;
            const TextLine& line = middleLines[static_cast<size_t>(i)];
            const CapRect box{middleRect.left, top, middleRect.right, top + lineHeight};
            // The box spans the whole width whatever the alignment, so the alignment goes into the
            // kind. For 0, 1 and 2 that gives 2, 6 and 10, none of which meets the kinds 1 and 3.
            add(box, Slice(text, firstCount + line.start - 1, line.length), 2 + 4 * align);
        }
    }
    if (lastCount > 0) add(lastRect, Slice(text, Length() - lastCount, lastCount), 3);

    if (!highlight || selStart >= selEnd) return;
    // The selection's fill follows the caret places of its ends: each end's part and line, and
    // that line's text (aligned lines move with their whole width).
    auto mixEnd = [&](size_t& seed, int index) {
        index = std::clamp(index, 0, Length());
        Mix(seed, index);
        if (index < firstCount) {
            Mix(seed, Slice(text, 0, firstCount));
        } else if (index < firstCount + middleCount && !middleLines.empty()) {
            const int local = index - firstCount + 1;
            // Finds the first line that starts after the position; the one before it holds the
            // position, as in CaretPoint.
            const auto line =
                std::upper_bound(middleLines.begin(), middleLines.end(), local,
                                 [](int at, const TextLine& l) { return at < l.start; });
            const TextLine& l = line == middleLines.begin() ? middleLines.front() : *(line - 1);
            Mix(seed, line - middleLines.begin());
            Mix(seed, Slice(text, firstCount + l.start - 1, l.length));
        } else {
            Mix(seed, Slice(text, firstCount + middleCount, lastCount));
        }
    };
    CapRect area = Union(Union(firstRect, middleRect), lastRect);
    if (division) {
        // Selected rows are filled from the block's left margin, outside the run's own first and
        // last parts, so the area takes in the block's width.
        area.left = std::min(area.left, division->rect.left);
        area.right = std::max(area.right, division->rect.right);
    }
    area = Grown(area, pad);
    if (!Overlaps(area, clip)) return;
    size_t look = font;
    mixEnd(look, selStart);
    mixEnd(look, selEnd);
    Mix(look, division ? division->textAlign : AlignLeft);
    if (division) {
        MixRect(look, division->rect);
        MixRect(look, division->marginPixels);
    }
    // The fills are bounded by these three rectangles, so moving any of them changes the
    // selection's look.
    MixRect(look, firstRect);
    MixRect(look, middleRect);
    MixRect(look, lastRect);
    items.push_back({area, look});
}

void Division::Describe(const CapRect& clip, bool highlight, std::vector<PaintItem>& items) const {
    // Leaves out the whole subtree, just as Paint does for a block outside the clip.
    if (!Overlaps(rect, clip)) return;
    size_t look = 0;
    Mix(look, background);
    Mix(look, highlight);
    MixRect(look, rect);
    // The extra unit leaves room around the block for its highlight frame.
    items.push_back({Grown(rect, 1.0f), look});
    for (const auto& s : spans)
        s->Describe(clip, highlight, items);
    for (const auto& c : children)
        c->Describe(clip, highlight, items);
}

std::vector<PaintItem> Cap::Describe(const CapRect& clip, bool highlight) const {
    std::vector<PaintItem> items;
    if (root_) root_->Describe(clip, highlight, items);
    return items;
}

// Sorts both lists in place and walks them side by side. Items found on one side only widen the
// area: with A, B before and B, C after, A and C count and B does not. If nothing differs, it
// returns false and `area` is untouched.
bool ChangedArea(std::vector<PaintItem>& before, std::vector<PaintItem>& after, CapRect& area) {
    std::sort(before.begin(), before.end(), ItemBefore);
    std::sort(after.begin(), after.end(), ItemBefore);
    bool any = false;
    auto take = [&](const PaintItem& item) {
        area = any ? Union(area, item.area) : item.area;
        any = true;
    };
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        // The smaller item has no partner on the other side, and neither has anything left once
        // one list has run out.
        if (j == after.size() || (i < before.size() && ItemBefore(before[i], after[j]))) {
            take(before[i++]);
        } else if (i == before.size() || ItemBefore(after[j], before[i])) {
            take(after[j++]);
        } else {
            // Equal items: each side may hold it several times.
            if (!SameItem(before[i], after[j])) take(after[j]);
            ++i;
            ++j;
        }
    }
    return any;
}

// ---- Division ----

void Division::Layout(TextMeasurer& m, const CapRect& avail) {
    const float W = cap ? static_cast<float>(cap->Width) : 0;
    const float H = cap ? static_cast<float>(cap->Height) : 0;
    // Margins are fractions of the caption's size, not of the block's: 0.1 of a width of 640 is 64
    // at any depth.
    marginPixels = {W * margins.left, H * margins.top, W * margins.right, H * margins.bottom};
    rect = avail;
    float rightmost = 0, height = 0;
    if (!spans.empty()) {
        const CapRect content = {avail.left + marginPixels.left, avail.top + marginPixels.top,
                                 avail.right - marginPixels.right,
                                 avail.bottom - marginPixels.bottom};
        CapRect cur = content;
        size_t lineStart = 0;
        Span* prev = nullptr;
        for (size_t i = 0; i < spans.size(); ++i) {
            Span* s = spans[i].get();
            // Each run continues where the previous one ended, so runs must be placed in order.
            const float x0 = prev ? prev->lastRect.right : content.left;
            s->Flow(m, cur, x0);
            const float d = s->middleRect.Height();
            // Steps over the run's middle lines only. The height of the current line is added when
            // it is closed, because a later run may still raise it.
            cur.top += d;
            cur.bottom = cur.top + d;
            rightmost = std::max(rightmost, s->rightExtent);
            if (!prev || s->lastRect.top <= prev->lastRect.top) {
                height = std::max(height, s->lastRect.Height());
            } else {
                // This run has opened a new line, but its first part still sits on the old one and
                // may be the tallest there.
                if (s->firstCount > 0)
                    height = std::max(height, s->firstRect.Height());
                else if (s->lastRect.left >= prev->lastRect.right)
                    height = std::max(height, s->lastRect.Height());
                // Closes the line of runs lineStart to i - 1. It also moves this run's lower parts
                // down, so it must come before the run's last line becomes the current one.
                AlignLine(lineStart, i, content, height);
                cur.top += height;
                cur.bottom += height;
                height = s->lastRect.Height();
                lineStart = i;
            }
            prev = s;
        }
        // No further run closes the last line, so it is done here.
        AlignLine(lineStart, spans.size(), content, height);
        rect.bottom = cur.top + height + marginPixels.bottom;
    } else if (!children.empty()) {
        // Starts with no height, so a child without content takes none.
        CapRect cur = {avail.left, avail.top, avail.right, avail.top};
        for (auto& c : children) {
            if (kind == KindColumns) {
                // Column widths are fractions of the width given to this block: 0.25 of 640 is
                // 160.
                cur.right = cur.left + avail.Width() * c->width;
                c->Layout(m, cur);
                cur.left += c->rect.Width();
                height = std::max(height, c->rect.Height());
            } else {
                c->Layout(m, cur);
                height += c->rect.Height();
                cur.top += c->rect.Height();
            }
            rightmost = std::max(rightmost, c->rect.right);
        }
        // Needs the total height, so it runs after all children are laid out. It sets this block's
        // bottom as well.
        VerticalAlign(height);
    }
    // A block without runs or children keeps the rectangle it was given: among rows and columns
    // that has no height (columns then get the tallest one's), and an empty root covers the
    // picture, so its background fills it.
    if (cap && (cap->Scroll == ScrollLeft || cap->Scroll == ScrollRight)) rect.right = rightmost;
}

// Finishes one line made of runs `from` to `to` - 1 and of the first part of run `to`. All get the
// same bottom, so text of different sizes stands on one line.
void Division::AlignLine(size_t from, size_t to, const CapRect& content, float height) {
    if (from >= spans.size()) return;
    const float y = spans[from]->lastRect.top + height;
    float used = 0;
    for (size_t k = from; k < to && k < spans.size(); ++k) {
        spans[k]->lastRect.bottom = y;
        used += spans[k]->lastRect.Width();
    }
    Span* next = to < spans.size() ? spans[to].get() : nullptr;
    if (next) {
        next->firstRect.bottom = y;
        used += next->firstRect.Width();
        const float mh = next->middleRect.Height();
        // The next run's middle and last parts start below the finished line and keep their
        // heights.
        next->middleRect.top = y;
        next->middleRect.bottom = y + mh;
        const float lh = next->lastRect.Height();
        next->lastRect.top = next->middleRect.bottom;
        next->lastRect.bottom = next->lastRect.top + lh;
    }
    const float free = content.Width() - used;
    // With a content width of 400 and 300 used, centred text moves by 50 and right-aligned text by
    // 100. A line that is too long has negative free space and stays at the left.
    const float shift = textAlign == AlignCenter ? free * 0.5f : textAlign == AlignRight ? free : 0;
    if (shift > 0) {
        for (size_t k = from; k < to && k < spans.size(); ++k) {
            spans[k]->lastRect.left += shift;
            spans[k]->lastRect.right += shift;
        }
        if (next) {
            // Only the first part moves with this line. Middle lines are aligned when painted, and
            // the last part is moved when its own line is closed.
            next->firstRect.left += shift;
            next->firstRect.right += shift;
        }
    }
}

// Stretches the block to the height h and moves its content within it: for a height of 300 and
// content of 200, middle alignment moves it by 50 and bottom alignment by 100.
void Division::VerticalAlign(float h) {
    rect.bottom = rect.top + h;
    auto gap = [&](float g) {
        return verticalAlign == AlignTop ? 0.0f : verticalAlign == AlignMiddle ? g * 0.5f : g;
    };
    if (kind == KindColumns) {
        // All columns get the same height, and each aligns its own content in it.
        for (auto& c : children)
            c->VerticalAlign(h);
    } else if (!children.empty()) {
        const float g = gap(h - (children.back()->rect.bottom - children.front()->rect.top));
        if (g != 0)
            for (auto& c : children)
                c->Offset(0, g);
    } else if (!spans.empty()) {
        // The margins are taken off first, since the runs were placed between them.
        const float g = gap((h - (marginPixels.top + marginPixels.bottom)) -
                            (spans.back()->lastRect.bottom - spans.front()->firstRect.top));
        if (g != 0)
            for (auto& s : spans)
                s->Offset(0, g);
    }
}

void Division::Offset(float dx, float dy) noexcept {
    // Everything below the block moves along, so one call shifts a finished subtree without a new
    // layout.
    MoveRect(rect, dx, dy);
    for (auto& c : children)
        c->Offset(dx, dy);
    for (auto& s : spans)
        s->Offset(dx, dy);
}

void Division::Paint(QPainter& painter, TextMeasurer& m, const CapRect& clip, bool highlight) {
    if (!Overlaps(rect, clip)) return;
    const QRectF r(rect.left, rect.top, rect.Width(), rect.Height());
    if (highlight) {
        // Pen and brush are put back so that the frame's settings do not reach what is painted
        // next.
        painter.save();
        painter.setPen(QPen(QColor::fromRgba(0x40FFFFFF), 1.0));
        painter.setBrush(Qt::NoBrush);
        // Half a unit inward keeps the one-unit frame inside the block's edges.
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
    }
    if (background != 0) painter.fillRect(r, QColor::fromRgba(background));
    // Drawn after the background and before the children, so the content stays on top of its own
    // block.
    for (auto& s : spans)
        s->Paint(painter, m, clip, highlight);
    for (auto& c : children)
        c->Paint(painter, m, clip, highlight);
}

Division* Division::FindAt(CapPoint point) {
    if (!Contains(rect, point)) return nullptr;
    if (children.empty()) return this;
    for (auto& c : children)
        if (Division* d = c->FindAt(point)) return d;
    // The point lies inside this block but in none of its children, for example beside or below
    // them.
    return this;
}

// Tries for a direct hit first and then takes the nearest run, so the result is null only for a
// block without runs.
Span* Division::SpanAt(CapPoint p) const {
    for (const auto& s : spans)
        if (Contains(s->firstRect, p) || Contains(s->middleRect, p) || Contains(s->lastRect, p))
            return s.get();
    Span* best = nullptr;
    float bestDy = 0, bestDx = 0;
    for (const auto& s : spans) {
        // Compares the point with the part of the run that lies at its height, not with the run as
        // a whole.
        const CapRect& r =
            p.y >= s->lastRect.top ? s->lastRect
            : (s->middleCount > 0 && p.y >= s->middleRect.top && p.y < s->middleRect.bottom)
                ? s->middleRect
                : s->firstRect;
        const float dy = (p.y >= r.top && p.y < r.bottom)
                             ? 0.0f
                             : std::min(std::fabs(p.y - r.top), std::fabs(p.y - r.bottom));
        // The sign may be negative for a point within the part's width; only the square is used,
        // which then measures to the right edge. For a part from 10 to 50, a point at 40 is 10
        // away.
        const float dx = p.x <= r.left ? r.left - p.x : p.x - r.right;
        if (!best || dy * dy < bestDy * bestDy ||
            (dy * dy == bestDy * bestDy && dx * dx <= bestDx * bestDx)) {
            best = s.get();
            bestDy = dy;
            bestDx = dx;
        }
    }
    return best;
}

// ---- Cap ----

void Cap::Layout(TextMeasurer& m) {
    // Painting and hit testing use the rectangles set here, so a layout has to come first and
    // again after any change to text, fonts or widths.
    if (root_) root_->Layout(m, {0, 0, static_cast<float>(Width), static_cast<float>(Height)});
}

void Cap::Paint(QPainter& painter, TextMeasurer& m, const CapRect& clip, bool highlight) {
    if (root_) root_->Paint(painter, m, clip, highlight);
}
