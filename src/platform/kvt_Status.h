/* Status words, booleans, OS primitive results and the word type of the
 * trace and log calls: the vocabulary shared by every module. */
#ifndef KVT_STATUS_H
#define KVT_STATUS_H

#include <cstdint>
#include <type_traits>

typedef uint32_t kvt_StatusE;

enum : kvt_StatusE {
    KVT_OK = 0,
    KVT_ERROR = 2000,
    KVT_NOT_SUPPORTED = 2001,
    KVT_PARAMETER_INVALID = 2002,
    KVT_INVALID_POINTER = 2003,
    KVT_NOT_RUNNING = 2004,
    KVT_MULTIPLE_INIT_ATTEMPT = 2006,
    KVT_TABLE_FULL = 2007,
    KVT_TABLE_EMPTY = 2008,
    KVT_TABLE_ENTRY_DUPLICATE = 2009,
    KVT_TABLE_ENTRY_NOT_FOUND = 2010,
    KVT_DATA_ERROR = 2011,
    KVT_NOT_INITIALISED = 2012,
    KVT_OPERATION_FAILED = 2013,
    KVT_IO_ERROR = 2014,
    KVT_TIMEOUT = 2015,
    KVT_NO_MEMORY = 2017,
    KVT_SEM_CREATE_FAILED = 2018,
    KVT_SEM_DELETE_FAILED = 2019,
    KVT_SEM_INVALID = 2020,
    KVT_SEM_TAKE_FAILED = 2021,
    KVT_SEM_GIVE_FAILED = 2022,
    KVT_MUTEX_CREATE_FAILED = 2023,
    KVT_MUTEX_DELETE_FAILED = 2024,
    KVT_MUTEX_INVALID = 2025,
    KVT_MUTEX_TAKE_FAILED = 2026,
    KVT_MUTEX_GIVE_FAILED = 2027,
    KVT_MSGQ_CREATE_FAILED = 2028,
    KVT_MSGQ_DELETE_FAILED = 2029,
    KVT_MSGQ_INVALID = 2030,
    KVT_MSGQ_SEND_FAILED = 2031,
    KVT_MSGQ_RECEIVE_FAILED = 2032,
    KVT_TASK_CREATE_FAILED = 2033,
    KVT_TASK_DELETE_FAILED = 2034,
    KVT_SYSTEM_COMMAND_FAILED = 2035,
    KVT_TRANSMIT_FAILED = 2036,
    KVT_FEATURE_DISABLED = 2037,
    KVT_NOT_ELIGIBLE = 2038,
    KVT_HW_CMD_FAILED = 2040,
    KVT_NOT_ALLOWED = 2041,
    KVT_INVALID_OPERATION = 2042,
    KVT_UNKNOWN_MESSAGE = 2043,
};

typedef uint32_t kvt_BooleanE;
enum : kvt_BooleanE { KVT_FALSE = 0, KVT_TRUE = 1 };

/* Results and waits of the OS primitives. Waits are in ticks. */
#define OS_OK 0
#define OS_ERROR (-1)
#define OS_WAIT_FOREVER (-1)
#define OS_CANT_WAIT 0

/* Trace and log calls take six 64-bit words that their format consumes as
 * integers or pointers; kvt_W turns any integer, enum or pointer into one. */
typedef uint64_t kvt_WordT;

template <class T>
constexpr kvt_WordT kvt_W(T v)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return static_cast<kvt_WordT>(reinterpret_cast<uintptr_t>(v));
    else if constexpr (std::is_enum_v<T>)
        return static_cast<kvt_WordT>(static_cast<std::underlying_type_t<T>>(v));
    else if constexpr (std::is_signed_v<T>)
        return static_cast<kvt_WordT>(static_cast<int64_t>(v));
    else
        return static_cast<kvt_WordT>(v);
}

#endif
