// channels_detail.h: name processing as the channels see it, private to the library;
// channels.cpp opens and inquires through it, and the unit tests check it directly.
#ifndef TEXTIO_CHANNELS_DETAIL_H
#define TEXTIO_CHANNELS_DETAIL_H

#include <string>

#include "textio/text_field.h"

namespace textio {

/// A name as open and inquire see it: blanks stripped, devices recognised, full name made.
struct processed_name {
  std::string name;
  bool device = false;
};
processed_name process_name(text_view field, bool opening);

}  // namespace textio

#endif
