// Attribute values of the parameter file: escaping on write, decoding on read,
// so that a value survives the agent's XML reader and the translator's scanner.
#pragma once
#include <string>

namespace zvx_xa {

// & < > " ' as &amp; &lt; &gt; &quot; &apos;; tab, line feed and carriage
// return as &#9; &#10; &#13;; a blank after a blank as &#32; (the scanner
// folds runs of white space).
std::string escapeValue(const std::string& text);
// Whether the file can hold the value: well-formed UTF-8 without a control
// character other than tab, line feed and carriage return.
bool writableValue(const std::string& text);
// Decodes the five predefined entities and decimal or hexadecimal character
// references; false for any other "&" (an entity the file may not use), a
// reference to a character XML cannot hold, or a missing ";".
bool decodeValue(const std::string& raw, std::string& out);

}  // namespace zvx_xa
