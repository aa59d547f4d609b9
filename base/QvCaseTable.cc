/*
 * Defines a constant table of number pairs and a pointer to it.
 */
#include "QvStringEx.h"

const u32 kQvCaseLetterTable[kQvCaseLetterTableRows + 1][2] = {
#include "QvCaseTable.inc"
};

const u32 (*const kQvCaseLetterTablePtr)[2] = kQvCaseLetterTable;
