#pragma once

// The editor view as assistive technology sees it: an editable, multi-line text object whose
// text, caret, selection and geometry are read from the document in characters (code points, as
// AT-SPI counts), each query costing O(log n + its answer), and whose changes are told to the
// reader as they happen.

namespace editor {

class TextView;

// Makes Qt give every TextView the editable text interface. Safe to call more than once; call it
// before the first view is shown, because Qt asks for a widget's interface once and keeps it.
void installTextViewAccessibility();

// Tells assistive technology of the view's text changes, caret moves and selection changes while
// one listens. Safe to call more than once; the view's interface calls it when Qt creates it.
void attachAccessibility(TextView *view);

} // namespace editor
