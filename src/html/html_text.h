// Texts shown in the rich text views: the rule that tells HTML from plain
// text, the conversions in both directions, and the document handed to the
// browser. Pure text work; the display window is the platform's.
#pragma once
#include <cstddef>

// True when the text holds a closing tag: "</" with its ">" at most 17
// characters after the "/".
bool IsHtml(const char* text);

// Room a conversion buffer needs for a text of `length` characters: every
// expansion below stays within it.
inline size_t HtmlBufferSize(size_t length) {
  return 6 * length + 256;
}

// Plain text to HTML, in place: a style element first, runs of blank lines
// become "<br>" (one per blank line), repeated blanks "&nbsp;". `capacity` is
// the buffer's size; the result is cut to fit it. The one-argument form
// assumes HtmlBufferSize(strlen(buffer)).
void TextToHtml(char* buffer, size_t capacity);
void TextToHtml(char* buffer);

// HTML (or plain text) to plain text for a text control: tags dropped,
// paragraphs and breaks become line ends, blanks collapse. Returns a new text
// (free with std::free), never null.
char* HtmlToPlain(const char* text);

// Builds the document for the browser into `block` (of `size` bytes, at least
// HtmlBufferSize(strlen(text))): "<html>", the charset head when `utf8`, the
// text (its own "<html>" taken over when it starts with one), "</html>", and
// for a plain text the conversion by TextToHtml. *charset_at receives the
// offset of "utf-8" in the block (0 without the head), so that a caller whose
// conversion to UTF-8 fails can spoil the name. Returns the length.
size_t BuildHtmlDocument(const char* text, bool utf8, char* block, size_t size, size_t* charset_at);
