#include "convert/page_selection.h"

#include <algorithm>
#include <charconv>

namespace rastello {
namespace {

std::optional<int> PageNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxPageNumber)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<PageSelection> ParsePageSelection(std::string_view text) {
  PageSelection selection;
  if (text == "all") {
    selection.all = true;
    return selection;
  }
  std::vector<std::pair<int, int>> items;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    std::optional<int> first = PageNumber(item.substr(0, dash)), last = first;
    if (dash != std::string_view::npos)
      last = dash + 1 == item.size() ? std::optional<int>(kMaxPageNumber) : PageNumber(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    items.emplace_back(*first, *last);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(items.begin(), items.end());
  for (const auto& item : items) {
    if (!selection.ranges.empty() && item.first <= selection.ranges.back().second + 1)
      selection.ranges.back().second = std::max(selection.ranges.back().second, item.second);
    else
      selection.ranges.push_back(item);
  }
  return selection;
}

std::string PageSelectionText(const PageSelection& selection) {
  if (selection.all) return "all";
  std::string text;
  for (const auto& [first, last] : selection.ranges) {
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    if (last == kMaxPageNumber) text += '-';
    else if (last != first) text += '-' + std::to_string(last);
  }
  return text;
}

std::vector<int> SelectedPages(const PageSelection& selection, int pageCount) {
  std::vector<int> pages;
  if (!selection.Given()) {
    if (pageCount >= 1) pages.push_back(1);
    return pages;
  }
  if (selection.all) {
    for (int page = 1; page <= pageCount; ++page) pages.push_back(page);
    return pages;
  }
  for (const auto& [first, last] : selection.ranges)
    for (int page = first; page <= std::min(last, pageCount); ++page) pages.push_back(page);
  return pages;
}

int PageBeyond(const PageSelection& selection, int pageCount) {
  if (selection.all || selection.ranges.empty()) return 0;
  const int last = selection.ranges.back().second;
  return last != kMaxPageNumber && last > pageCount ? last : 0;
}

}  // namespace rastello
