// Red-black tree logic shared by every CSortedMap instance.
#include "Core/CSortedMap.h"

namespace mqd {

CSortedMapBase::CSortedMapBase() {
    resetEmpty();
}

// The links point into this very record, so a tree cannot change maps by copying the root pointer
// alone; adoptTree has to relink it.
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
    // A red node leaves the black count of every path as it was, so the only rule it can break is
    // that a red node has no red parent.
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

// Changes only the downward link. The caller sets to->parent itself, and from->parent must still
// be the old one when this runs.
void CSortedMapBase::replaceLink(CMapNodeBase* from, CMapNodeBase* to) {
    CMapNodeBase* p = from->parent;
    if (p == nullptr)
        m_root = to;
    else if (p->left == from)
        p->left = to;
    else
        p->right = to;
}

// The tree code is written once for one side; the mirrored case passes the two links swapped.
// `toSide` is the side the rotation moves `a` down to, `fromSide` the side its replacement comes from.
void CSortedMapBase::rotate(CMapNodeBase* a, Link toSide, Link fromSide) {
    CMapNodeBase* b = a->*fromSide;
    a->*fromSide = b->*toSide;
    // The sentinel's parent is left alone, since during an erase it holds the parent of x.
    if (!isSentinel(b->*toSide)) (b->*toSide)->parent = a;
    b->parent = a->parent;
    // Must come before a->parent is overwritten, because replaceLink finds the link to change
    // through it.
    replaceLink(a, b);
    b->*toSide = a;
    a->parent = b;
}

// Moves a red-red conflict up until it is gone. Inserting 1, 2, 3: node 3 lands red under red 2,
// the uncle is the black sentinel, so 2 turns black, 1 turns red, and a rotation puts 2 on top
// with 1 and 3 below it.
void CSortedMapBase::insertFixup(CMapNodeBase* x) {
    while (x != m_root && x->parent->color == kRed) {
        CMapNodeBase* p = x->parent;
        // Never null: p is red and the root is black, so p has a parent.
        CMapNodeBase* g = p->parent;
        // `side` is the side of g that holds p, `other` the uncle's side.
        const bool pIsLeft = p == g->left;
        const Link side = pIsLeft ? &CMapNodeBase::left : &CMapNodeBase::right;
        const Link other = pIsLeft ? &CMapNodeBase::right : &CMapNodeBase::left;
        CMapNodeBase* u = g->*other;
        // With a red uncle recolouring is enough here, but g is now red and may clash with its own
        // parent, so the loop goes on from g.
        if (u->color == kRed) {
            p->color = kBlack;
            u->color = kBlack;
            g->color = kRed;
            x = g;
        } else {
            // An inner grandchild is first turned into an outer one; the single rotation below
            // repairs only the outer shape.
            if (x == p->*other) {
                x = p;
                rotate(x, side, other);
            }
            x->parent->color = kBlack;
            x->parent->parent->color = kRed;
            rotate(x->parent->parent, other, side);
        }
    }
    m_root->color = kBlack;
}

void CSortedMapBase::unlinkNode(CMapNodeBase* z) {
    // y is the node that leaves its place in the tree: z itself when it lacks a child, else its
    // successor, which has no left child. x is y's only child or the sentinel. Erasing 2 from a
    // black 2 over red 1 and 3 takes out 3, which then gets the links and the black colour of 2.
    CMapNodeBase* y = (isSentinel(z->left) || isSentinel(z->right)) ? z : leftmost(z->right);
    CMapNodeBase* x = !isSentinel(y->left) ? y->left : y->right;
    // When x is the sentinel this is the one write into the sentinel's parent field; only the
    // fixup below reads it.
    x->parent = y->parent;
    replaceLink(y, x);
    // Taking out a red node changes no black count. z is still linked here, so the rotations can
    // move and recolour it.
    if (y->color == kBlack) eraseFixup(x);
    if (y != z) {
        // y takes z's place; nodes never exchange keys or values, so pointers to them stay valid.
        y->left = z->left;
        // Read only after the fixup, so that y gets z's current links. If y was z's right child,
        // replaceLink has already removed it from there, and y cannot end up linked to itself.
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

// Paths through x are one black node short. The sibling therefore is a real node, and comparing x
// with p->left is unambiguous even when x is the sentinel.
void CSortedMapBase::eraseFixup(CMapNodeBase* x) {
    while (x != m_root && x->color == kBlack) {
        CMapNodeBase* p = x->parent;
        // `side` is the side of p that holds x, `other` the sibling's side.
        const bool xIsLeft = x == p->left;
        const Link side = xIsLeft ? &CMapNodeBase::left : &CMapNodeBase::right;
        const Link other = xIsLeft ? &CMapNodeBase::right : &CMapNodeBase::left;
        CMapNodeBase* w = p->*other;
        // A red sibling is rotated above p, which gives x a black sibling for the cases below.
        if (w->color == kRed) {
            w->color = kBlack;
            p->color = kRed;
            rotate(p, side, other);
            w = p->*other;
        }
        // Painting w red makes its side equally short, so the lack moves up to p. If p is red, the
        // loop ends and the last line turns it black.
        if (w->left->color == kBlack && w->right->color == kBlack) {
            w->color = kRed;
            x = p;
        } else {
            // Only the near child is red; this rotation makes the far child red, as the final step
            // needs.
            if ((w->*other)->color == kBlack) {
                (w->*side)->color = kBlack;
                w->color = kRed;
                rotate(w, other, side);
                w = p->*other;
            }
            w->color = p->color;
            p->color = kBlack;
            (w->*other)->color = kBlack;
            rotate(p, side, other);
            // The rotation has supplied the missing black node; setting x to the root ends the
            // loop.
            x = m_root;
        }
    }
    x->color = kBlack;
}

CMapNodeBase* CSortedMapBase::outermost(CMapNodeBase* node, Link side) const {
    while (!isSentinel(node->*side))
        node = node->*side;
    return node;
}

CMapNodeBase* CSortedMapBase::leftmost(CMapNodeBase* node) const {
    return outermost(node, &CMapNodeBase::left);
}

CMapNodeBase* CSortedMapBase::rightmost(CMapNodeBase* node) const {
    return outermost(node, &CMapNodeBase::right);
}

// Without this test an empty map would return the head as if it were a node, because its links
// lead back to itself.
CMapNodeBase* CSortedMapBase::firstNode() const {
    if (isSentinel(m_root)) return nullptr;
    return leftmost(m_root);
}

CMapNodeBase* CSortedMapBase::lastNode() const {
    if (isSentinel(m_root)) return nullptr;
    return rightmost(m_root);
}

// The in-order neighbour on the `ahead` side (right: successor, left: predecessor).
CMapNodeBase* CSortedMapBase::stepNode(const CMapNodeBase* node, Link ahead, Link back) const {
    // With no subtree ahead, climbs until it leaves one from the `back` side. With 2 over 1 and 3,
    // the successor of 1 is 2; from 3 the climb passes the root, whose null parent gives the end.
    if (node == nullptr) return nullptr;
    if (!isSentinel(node->*ahead)) return outermost(node->*ahead, back);
    CMapNodeBase* p = node->parent;
    while (p != nullptr && node == p->*ahead) {
        node = p;
        p = p->parent;
    }
    return p;
}

CMapNodeBase* CSortedMapBase::nextNode(const CMapNodeBase* node) const {
    return stepNode(node, &CMapNodeBase::right, &CMapNodeBase::left);
}

CMapNodeBase* CSortedMapBase::prevNode(const CMapNodeBase* node) const {
    return stepNode(node, &CMapNodeBase::left, &CMapNodeBase::right);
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

// Nodes keep their addresses, but each missing child link must be redirected to the new head, so a
// move takes time proportional to the node count.
void CSortedMapBase::adoptTree(CSortedMapBase& other) {
    resetEmpty();
    if (other.isSentinel(other.m_root)) return;
    m_root = other.m_root;
    m_count = other.m_count;
    m_root->parent = nullptr;
    relinkSentinel(m_root, &other.m_head, &m_head);
    // Without this the other map's clear would release nodes that now belong here.
    other.resetEmpty();
}

namespace {
// Black height of a subtree, or -1 when a rule is broken; counts the nodes into `count`.
int32_t checkSubtree(const CMapNodeBase* node, const CMapNodeBase* sentinel, const CMapNodeBase* parent,
                     int64_t& count) {
    // The sentinel counts as one black level, so a black root over two red leaves has height 2.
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
    // The nodes reached must match the stored count, which catches a count that has drifted from
    // the tree.
    if (h < 0 || count != m_count) return -1;
    return h;
}

} // namespace mqd
