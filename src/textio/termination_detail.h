// termination_detail.h: the report line as the error stream shows it, private to the
// library; termination.cpp writes it in place, and the unit tests check its words.
#ifndef TEXTIO_TERMINATION_DETAIL_H
#define TEXTIO_TERMINATION_DETAIL_H

#include <string>
#include <string_view>

#include "textio/status.h"

namespace textio {

/// The report line itself: prefix, number and filled text, with its line end.
std::string compose_report(status number, channel unit, std::string_view file);

}  // namespace textio

#endif
