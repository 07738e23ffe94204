#ifndef ZELVIK_TESTS_NODETESTACCESS_H
#define ZELVIK_TESTS_NODETESTACCESS_H

// How the tests reach what the nodes keep from their hosts: derived classes name the
// protected members (GridTestAccess.h, PointSetTestAccess.h, and the registration state
// below). The library's public headers grant the tests nothing.

#include "GridTestAccess.h"
#include "PointSetTestAccess.h"

#include <Inventor/SoType.h>
#include <Inventor/fields/SoFieldContainer.h>

namespace zelvik_test {

// The registration state of a node class: its factory with a creation type, its field data
// and whether the next instance is the first.
struct RegistrationAccess {
  template <class Node> static void* create(SoType* type)
  {
    return Names<Node>::createInstance(type);
  }
  template <class Node> static int firstInstance() { return Names<Node>::firstInstance; }
  template <class Node> static const SoFieldData* fieldData() { return Names<Node>::fieldData; }
  // The instance's answer, through the toolkit's public base operation.
  template <class Node> static const SoFieldData* fieldDataOf(const Node* node)
  {
    return static_cast<const SoFieldContainer*>(node)->getFieldData();
  }

private:
  // Never made: it only names the protected statics of Node.
  template <class Node> struct Names : Node {
    using Node::createInstance;
    using Node::fieldData;
    using Node::firstInstance;
  };
};

} // namespace zelvik_test

#endif
