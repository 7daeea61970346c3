/*
 * Carries a save's progress figures and its final outcome in two messages, which hold the anchor
 * and the values given at construction.
 */
#include "ImfFile/ImfMsg_Save.h"

#include "ImfFile/ImfAnchor_File.h"

ImfMsg_SaveProgress::ImfMsg_SaveProgress(ImfAnchor_File* anchor, double total, double step, double written)
    : anchor_(anchor), total_(total), step_(step), written_(written) {}
ImfMsg_SaveProgress::~ImfMsg_SaveProgress() = default;

ImfMsg_SaveDone::ImfMsg_SaveDone(ImfAnchor_File* anchor, IgcException* exception)
    : anchor_(anchor), exception_(exception) {}
ImfMsg_SaveDone::~ImfMsg_SaveDone() = default;
