// How wide a text is in the font it is shown in, in pixels: the views
// measure, the toolkit-neutral layouts ask.
#pragma once

#include <functional>
#include <string_view>

namespace bq {

// TEXT is UTF-8.
using TTextWidth = std::function<int(std::string_view text)>;

}  // namespace bq
