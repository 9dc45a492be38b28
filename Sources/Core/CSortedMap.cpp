// Red-black tree logic shared by every CSortedMap instance.
#include "Core/CSortedMap.h"

namespace mqd {

CSortedMapBase::CSortedMapBase() {
    resetEmpty();
}

void CSortedMapBase::resetEmpty() {
    m_head.left = &m_head;
    m_head.right = &m_head;
    m_head.parent = nullptr;
    m_head.color = kBlack;
    m_root = &m_head;
    m_count = 0;
}

void CSortedMapBase::linkNode(CMapNodeBase* parent, bool asLeft, CMapNodeBase* node) {
    node->left = &m_head;
    node->right = &m_head;
    node->parent = parent;
    node->color = kRed;
    if (parent == nullptr)
        m_root = node;
    else if (asLeft)
        parent->left = node;
    else
        parent->right = node;
    insertFixup(node);
    m_count++;
}

void CSortedMapBase::replaceLink(CMapNodeBase* from, CMapNodeBase* to) {
    CMapNodeBase* p = from->parent;
    if (p == nullptr)
        m_root = to;
    else if (p->left == from)
        p->left = to;
    else
        p->right = to;
}

void CSortedMapBase::rotateLeft(CMapNodeBase* a) {
    CMapNodeBase* b = a->right;
    a->right = b->left;
    if (!isSentinel(b->left)) b->left->parent = a;
    b->parent = a->parent;
    replaceLink(a, b);
    b->left = a;
    a->parent = b;
}

void CSortedMapBase::rotateRight(CMapNodeBase* a) {
    CMapNodeBase* b = a->left;
    a->left = b->right;
    if (!isSentinel(b->right)) b->right->parent = a;
    b->parent = a->parent;
    replaceLink(a, b);
    b->right = a;
    a->parent = b;
}

void CSortedMapBase::insertFixup(CMapNodeBase* x) {
    while (x != m_root && x->parent->color == kRed) {
        CMapNodeBase* p = x->parent;
        CMapNodeBase* g = p->parent;
        if (p == g->left) {
            CMapNodeBase* u = g->right;
            if (u->color == kRed) {
                p->color = kBlack;
                u->color = kBlack;
                g->color = kRed;
                x = g;
            } else {
                if (x == p->right) {
                    x = p;
                    rotateLeft(x);
                }
                x->parent->color = kBlack;
                x->parent->parent->color = kRed;
                rotateRight(x->parent->parent);
            }
        } else {
            CMapNodeBase* u = g->left;
            if (u->color == kRed) {
                p->color = kBlack;
                u->color = kBlack;
                g->color = kRed;
                x = g;
            } else {
                if (x == p->left) {
                    x = p;
                    rotateRight(x);
                }
                x->parent->color = kBlack;
                x->parent->parent->color = kRed;
                rotateLeft(x->parent->parent);
            }
        }
    }
    m_root->color = kBlack;
}

void CSortedMapBase::unlinkNode(CMapNodeBase* z) {
    CMapNodeBase* y = (isSentinel(z->left) || isSentinel(z->right)) ? z : leftmost(z->right);
    CMapNodeBase* x = !isSentinel(y->left) ? y->left : y->right;
    // When x is the sentinel this is the one write into the sentinel's parent field; only the
    // fixup below reads it.
    x->parent = y->parent;
    replaceLink(y, x);
    if (y->color == kBlack) eraseFixup(x);
    if (y != z) {
        // y takes z's place; nodes never exchange keys or values, so pointers to them stay valid.
        y->left = z->left;
        y->right = z->right;
        y->parent = z->parent;
        y->color = z->color;
        if (!isSentinel(y->left)) y->left->parent = y;
        if (!isSentinel(y->right)) y->right->parent = y;
        replaceLink(z, y);
    }
    m_head.parent = nullptr;
    m_head.color = kBlack;
    m_count--;
    if (m_count == 0) m_root = &m_head;
}

void CSortedMapBase::eraseFixup(CMapNodeBase* x) {
    while (x != m_root && x->color == kBlack) {
        CMapNodeBase* p = x->parent;
        if (x == p->left) {
            CMapNodeBase* w = p->right;
            if (w->color == kRed) {
                w->color = kBlack;
                p->color = kRed;
                rotateLeft(p);
                w = p->right;
            }
            if (w->left->color == kBlack && w->right->color == kBlack) {
                w->color = kRed;
                x = p;
            } else {
                if (w->right->color == kBlack) {
                    w->left->color = kBlack;
                    w->color = kRed;
                    rotateRight(w);
                    w = p->right;
                }
                w->color = p->color;
                p->color = kBlack;
                w->right->color = kBlack;
                rotateLeft(p);
                x = m_root;
            }
        } else {
            CMapNodeBase* w = p->left;
            if (w->color == kRed) {
                w->color = kBlack;
                p->color = kRed;
                rotateRight(p);
                w = p->left;
            }
            if (w->right->color == kBlack && w->left->color == kBlack) {
                w->color = kRed;
                x = p;
            } else {
                if (w->left->color == kBlack) {
                    w->right->color = kBlack;
                    w->color = kRed;
                    rotateLeft(w);
                    w = p->left;
                }
                w->color = p->color;
                p->color = kBlack;
                w->left->color = kBlack;
                rotateRight(p);
                x = m_root;
            }
        }
    }
    x->color = kBlack;
}

CMapNodeBase* CSortedMapBase::leftmost(CMapNodeBase* node) const {
    while (!isSentinel(node->left))
        node = node->left;
    return node;
}

CMapNodeBase* CSortedMapBase::rightmost(CMapNodeBase* node) const {
    while (!isSentinel(node->right))
        node = node->right;
    return node;
}

CMapNodeBase* CSortedMapBase::firstNode() const {
    if (isSentinel(m_root)) return nullptr;
    return leftmost(m_root);
}

CMapNodeBase* CSortedMapBase::lastNode() const {
    if (isSentinel(m_root)) return nullptr;
    return rightmost(m_root);
}

CMapNodeBase* CSortedMapBase::nextNode(const CMapNodeBase* node) const {
    if (node == nullptr) return nullptr;
    if (!isSentinel(node->right)) return leftmost(node->right);
    CMapNodeBase* p = node->parent;
    while (p != nullptr && node == p->right) {
        node = p;
        p = p->parent;
    }
    return p;
}

CMapNodeBase* CSortedMapBase::prevNode(const CMapNodeBase* node) const {
    if (node == nullptr) return nullptr;
    if (!isSentinel(node->left)) return rightmost(node->left);
    CMapNodeBase* p = node->parent;
    while (p != nullptr && node == p->left) {
        node = p;
        p = p->parent;
    }
    return p;
}

namespace {
void relinkSentinel(CMapNodeBase* node, const CMapNodeBase* oldSentinel, CMapNodeBase* newSentinel) {
    if (node->left == oldSentinel)
        node->left = newSentinel;
    else
        relinkSentinel(node->left, oldSentinel, newSentinel);
    if (node->right == oldSentinel)
        node->right = newSentinel;
    else
        relinkSentinel(node->right, oldSentinel, newSentinel);
}
} // namespace

void CSortedMapBase::adoptTree(CSortedMapBase& other) {
    resetEmpty();
    if (other.isSentinel(other.m_root)) return;
    m_root = other.m_root;
    m_count = other.m_count;
    m_root->parent = nullptr;
    relinkSentinel(m_root, &other.m_head, &m_head);
    other.resetEmpty();
}

namespace {
// Black height of a subtree, or -1 when a rule is broken; counts the nodes into `count`.
int32_t checkSubtree(const CMapNodeBase* node, const CMapNodeBase* sentinel, const CMapNodeBase* parent,
                     int64_t& count) {
    if (node == sentinel) return 1;
    if (node == nullptr || node->parent != parent) return -1;
    if (node->color != CSortedMapBase::kRed && node->color != CSortedMapBase::kBlack) return -1;
    if (node->color == CSortedMapBase::kRed &&
        (node->left->color == CSortedMapBase::kRed || node->right->color == CSortedMapBase::kRed))
        return -1;
    count++;
    if (count > INT32_MAX) return -1;
    int32_t l = checkSubtree(node->left, sentinel, node, count);
    int32_t r = checkSubtree(node->right, sentinel, node, count);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (node->color == CSortedMapBase::kBlack ? 1 : 0);
}
} // namespace

int32_t CSortedMapBase::checkInvariants() const {
    if (m_head.left != &m_head || m_head.right != &m_head || m_head.color != kBlack) return -1;
    if (isSentinel(m_root)) return m_count == 0 ? 1 : -1;
    if (m_root->color != kBlack) return -1;
    int64_t count = 0;
    int32_t h = checkSubtree(m_root, &m_head, nullptr, count);
    if (h < 0 || count != m_count) return -1;
    return h;
}

} // namespace mqd
