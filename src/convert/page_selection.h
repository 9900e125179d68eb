#pragma once
// Which pages of a source with pages (multipage TIFF, PDF) a run converts:
// the command line's --pages all|N|N-M|N,M,... , pages counted from 1.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rastello {

// The highest resolution drawings are made at.
inline constexpr int kMaxDpi = 2400;

// The highest page number a selection may name.
inline constexpr int kMaxPageNumber = 1000000;

struct PageSelection {
  bool all = false;
  // Ascending, not overlapping, first <= last; last kMaxPageNumber for "N-".
  std::vector<std::pair<int, int>> ranges;

  // Pages were chosen at all; without a choice a source gives its first
  // page alone, under its plain name.
  bool Given() const { return all || !ranges.empty(); }
  int First() const { return all || ranges.empty() ? 1 : ranges.front().first; }
  bool operator==(const PageSelection&) const = default;
};

// "all", "N", "N-M", "N-" (N to the last page), and lists of these joined by
// commas, in any order, overlapping or not. None for anything else: a page
// 0, a range that runs backwards, an empty item.
std::optional<PageSelection> ParsePageSelection(std::string_view text);
// The selection as the command line writes it; empty when none is given.
std::string PageSelectionText(const PageSelection& selection);
// The chosen pages of a source of `pageCount` pages, ascending.
std::vector<int> SelectedPages(const PageSelection& selection, int pageCount);
// The highest page the selection names beyond `pageCount`, 0 when none
// (never for "all" or an open range).
int PageBeyond(const PageSelection& selection, int pageCount);

}  // namespace rastello
