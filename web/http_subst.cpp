// Token substitution in pages and scripts: "$$NAME$$" replaced by the
// substitution callback's value, escaped for the file's type; an inserted
// value is never scanned again.
#include <cstdio>
#include <cstring>

#include "console/io/mt_print.h"
#include "web/http.h"

// Reserved token: the form token of the client the page is sent to.
static constexpr char kFormTokenName[] = "CSRF";

int HttpEscape(const char* text, int fileType, char* out, int outsize) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    char rep[8];
    const char* r = nullptr;
    if (fileType == HTTP_FT_JS) {
      if (*p == '\\' || *p == '"' || *p == '\'' || *p == '<' || *p == '>' || *p == '&' || *p < 0x20) {
        std::snprintf(rep, sizeof rep, "\\x%02x", *p);
        r = rep;
      }
    } else {
      switch (*p) {
        case '&': r = "&amp;"; break;
        case '<': r = "&lt;"; break;
        case '>': r = "&gt;"; break;
        case '"': r = "&quot;"; break;
        case '\'': r = "&#39;"; break;
        default: break;
      }
    }
    int len = r ? static_cast<int>(std::strlen(r)) : 1;
    if (n + len >= outsize) return -1;
    if (r)
      std::memcpy(out + n, r, static_cast<size_t>(len));
    else
      out[n] = static_cast<char>(*p);
    n += len;
  }
  out[n] = '\0';
  return n;
}

int _HttpSubstVariables(HttpSocket* slot, char* data, int length, int room, int* used) {
  if (!g_pfnSubst) {
    *used = length;
    return length;
  }
  int held = length;  // start of the text held back for the next chunk
  int cursor = 0;
  int len = length;   // current length of data
  bool stopped = false;
  while (!stopped) {
    char* open = nullptr;
    for (int i = cursor; i + 1 < len; i++)
      if (data[i] == '$' && data[i + 1] == '$') {
        open = data + i;
        break;
      }
    if (!open) break;
    char* close = nullptr;
    for (char* q = open + 2; q + 1 < data + len; q++)
      if (q[0] == '$' && q[1] == '$') {
        close = q;
        break;
      }
    if (!close) {
      mt_printf("No matching $$ found (partial=%.*s)\r\n", static_cast<int>(data + len - open), open);
      held = static_cast<int>(open - data);
      stopped = true;
      break;
    }
    int tokLen = static_cast<int>(close + 2 - open);
    HttpSubstVar var{};
    char name[200];
    int nameLen = static_cast<int>(close - open - 2);
    if (nameLen >= static_cast<int>(sizeof name)) nameLen = sizeof name - 1;
    std::memcpy(name, open + 2, static_cast<size_t>(nameLen));
    name[nameLen] = '\0';
    var.pchName = name;
    int rc;
    if (std::strcmp(name, kFormTokenName) == 0) {
      HttpFormToken(slot, var.achValue);
      rc = 1;
    } else {
      rc = g_pfnSubst(&var);
      var.achValue[sizeof var.achValue - 1] = '\0';
    }
    if (rc < 0) {
      mt_printf("Variable lookup for %s failed\r\n", name);
      cursor = static_cast<int>(close + 2 - data);
      continue;
    }
    char value[200 * 6 + 1];
    int fileType = slot ? slot->iFileType : HTTP_FT_HTM;
    int vlen = HttpEscape(var.achValue, fileType, value, sizeof value);
    if (vlen < 0 || len - tokLen + vlen + 1 > room) {
      // The page's room is used up: the token goes without its value.
      mt_printf("Exceeded buffer length\r\n");
      vlen = 0;
      value[0] = '\0';
    }
    int at = static_cast<int>(open - data);
    std::memmove(open + vlen, close + 2, static_cast<size_t>(len - (at + tokLen)));
    std::memcpy(open, value, static_cast<size_t>(vlen));
    len += vlen - tokLen;
    cursor = at + vlen;  // after the inserted value: it is not scanned again
  }
  int out = len;
  int heldBytes = 0;
  if (stopped) {
    heldBytes = len - held;
    out = held;
  } else if (len > cursor && data[len - 1] == '$') {
    // A lone '$' at the end may open a "$$" of the next chunk.
    heldBytes = 1;
    out = len - 1;
  }
  *used = length - heldBytes;
  // Held-back text is input not yet used; its bytes are the last of data.
  return out;
}
