/*
 * Keeps one fixed table of name slots and hands out pointers into it, so callers read and write
 * the names in place.
 */
#include "kvt_OrvRefInputName.h"

#include <cstring>

#include "kvt_OrvText.h"

char kvt_OrvRefInputNameTbl[KVT_ORV_REF_NAME_SLOTS][KVT_ORV_REF_NAME_LEN];

void OrvRefInputIntfNameTblInit(void)
{
    // Zeroing first leaves no remains of a longer name behind the placeholder.
    memset(kvt_OrvRefInputNameTbl, 0, sizeof kvt_OrvRefInputNameTbl);
    for (auto &slot : kvt_OrvRefInputNameTbl)
        kvt_OrvTextCopy(slot, "     none");
}

char *OrvRefInputIntfNameGet(int32_t refIndex)
{
    if (refIndex < 0 || refIndex >= static_cast<int32_t>(KVT_ORV_REF_NAME_SLOTS))
        return nullptr;
    return kvt_OrvRefInputNameTbl[refIndex];
}
