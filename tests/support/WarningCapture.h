#ifndef ZELVIK_TESTS_WARNINGCAPTURE_H
#define ZELVIK_TESTS_WARNINGCAPTURE_H

#include <Inventor/errors/SoDebugError.h>

#include <string>
#include <vector>

namespace zelvik_test {

// Collects, while it lives, the toolkit warnings that mention `mention` (the library's
// nodes by default); made after the toolkit is initialised, which installs its own handler.
class WarningCapture {
public:
  explicit WarningCapture(const char* mention = "Zelvik")
    : m_mention(mention)
    , m_callback(SoDebugError::getHandlerCallback())
    , m_data(SoDebugError::getHandlerData())
  {
    SoDebugError::setHandlerCallback(&WarningCapture::collect, this);
  }
  ~WarningCapture() { SoDebugError::setHandlerCallback(m_callback, m_data); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // The warnings posted so far that mention `text`.
  int count(const std::string& text) const
  {
    int n = 0;
    for (const std::string& message : messages)
      if (message.find(text) != std::string::npos)
        ++n;
    return n;
  }

  std::vector<std::string> messages;

private:
  static void collect(const SoError* error, void* data)
  {
    WarningCapture& capture = *static_cast<WarningCapture*>(data);
    const std::string text = error->getDebugString().getString();
    if (text.find(capture.m_mention) != std::string::npos)
      capture.messages.push_back(text);
  }
  std::string m_mention;
  SoErrorCB* m_callback;
  void* m_data;
};

} // namespace zelvik_test

#endif
