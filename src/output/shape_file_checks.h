// The template checks the shape-file readers make of a rule's message and fix and of a field
// line's references (the readers live below the template language and are handed these).
#pragma once

#include "shapes/custom.h"

namespace vesk::rewrite {

const custom::TemplateChecks& shape_file_checks();

}  // namespace vesk::rewrite
