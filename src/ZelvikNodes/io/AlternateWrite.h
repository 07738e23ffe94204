#ifndef ZELVIKNODES_ALTERNATEWRITE_H
#define ZELVIKNODES_ALTERNATEWRITE_H

// Internal: the write action's two passes over a node that is written as a representation
// of standard nodes instead of itself. The representation is made at the counting pass (or
// at the writing pass when none counted), shared by every place the node is written in, so
// that the file holds it once, and dropped after the last of them.

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoNode.h>

namespace ZelvikIO {

// A node keeps between the passes its representation `rep` (referenced, null when none)
// and `pendingWrites`, the places it was counted in and has not yet been written in.

// The counting pass reached the node in one more place; `make` builds the representation
// (reference count 0).
template <class Make>
void countAlternateWrite(SoNode*& rep, int& pendingWrites, SoOutput* out, Make make)
{
  if (rep == nullptr) {
    rep = make();
    rep->ref();
    pendingWrites = 0;
  }
  ++pendingWrites;
  rep->addWriteReference(out, FALSE);
}

// The write action reached `node`: the counting pass counts it (its addWriteReference); the
// writing pass writes the representation, and drops it after the last place it was
// counted in.
template <class Node, class Make>
void writeAlternate(Node* node, SoNode*& rep, int& pendingWrites, SoWriteAction* action,
                    Make make)
{
  SoOutput* output = action->getOutput();
  if (output->getStage() == SoOutput::COUNT_REFS) {
    node->addWriteReference(output, FALSE);
    return;
  }
  if (rep == nullptr) {
    rep = make();
    rep->ref();
  }
  rep->write(action);
  if (pendingWrites > 0)
    --pendingWrites;
  if (pendingWrites == 0) {
    rep->unref();
    rep = nullptr;
  }
}

} // namespace ZelvikIO

#endif
