#pragma once

#include "rewrite/post_processing.h"

#include <string>

namespace zendra {

// The finished article as the editor page shows it and the site receives it: the full stops
// of the article's own sentences become "。" (the inserted links and pictures keep their
// addresses), and every CR LF becomes "</p>".
std::string ShapeFinishedArticle(const ArticleDraft& draft);

} // namespace zendra
