// Whether a text may stand as an element name or attribute key in the XML the
// tree writer produces, so that every written file can be read back. Used by
// the writer; any thread.
#pragma once

// True when expat reads "<name/>" as one element of exactly that name.
bool QvIsXMLName(const char* name);
