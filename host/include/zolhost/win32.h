/*
 * The subset of the Win32 and COM programming interface that zolproxy and its
 * tools use, for the 32-bit Linux host build. Implemented by libzolhost.so.
 *
 * Types keep their Win32 sizes on x86: WCHAR/OLECHAR are 16-bit code units,
 * BOOL/LONG/DWORD/HRESULT are 32-bit, HANDLE and HKEY are pointer-sized.
 * Every function uses the WINAPI (stdcall) convention, as on Windows.
 */
#ifndef ZOLHOST_WIN32_H
#define ZOLHOST_WIN32_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(__i386__)
#error "the host platform layer is 32-bit x86 code (build with -m32)"
#endif

/* With stdcall the callee removes its arguments from the stack. Definition, declaration and
   function pointer must agree, or the stack pointer is wrong after the call returns. */
#define WINAPI __attribute__((stdcall))
/* On a C++ method this also passes the object pointer as the first stack argument, which is where
   the C tables put their explicit This. */
#define STDMETHODCALLTYPE __attribute__((stdcall))
#define STDAPICALLTYPE __attribute__((stdcall))
#define CALLBACK __attribute__((stdcall))
#define APIENTRY WINAPI

#ifdef ZOLHOST_BUILDING
/* Keeps the symbol exported even when the library is compiled with hidden visibility as its
   default. */
#define ZOLHOST_API __attribute__((visibility("default")))
#else
#define ZOLHOST_API
#endif

#ifdef __cplusplus
/* Unmangled names let C and C++ clients link to the same symbols, and let GetProcAddress find a
   function by its plain name. */
#define ZOLHOST_EXTERN_C extern "C"
#define ZOLHOST_BEGIN extern "C" {
#define ZOLHOST_END }
#else
#define ZOLHOST_EXTERN_C extern
#define ZOLHOST_BEGIN
#define ZOLHOST_END
#endif

/* ---- Basic types ---- */
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
/* Signed on purpose: failure codes have the top bit set, so SUCCEEDED and FAILED need only test
   the sign. */
typedef int32_t HRESULT;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
/* GCC's L"" literals on Linux have 32-bit units by default, so they do not fit here; text for
   these types needs 16-bit units, such as a u"" literal. */
typedef uint16_t WCHAR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BOOL* PBOOL;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
/* Wide enough to hold a pointer, which is 4 bytes in this build. Casts between handles and
   integers go through it or LONG_PTR. */
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef ULONG_PTR DWORD_PTR;
typedef LONG* PLONG;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef DWORD* PDWORD;
typedef ULONG* PULONG;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
/* The structure is never defined: it only makes HINSTANCE, HWND and HKEY distinct pointer types,
   so that mixing them up is a compile error. HANDLE is a void pointer and gives no such
   protection. */
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;
/* A placeholder signature. Cast it to the function's real type, calling convention included,
   before the call, since a stdcall callee pops the arguments it was declared with. */
typedef int(WINAPI* FARPROC)(void);
/* The returned value becomes the thread's exit code, which GetExitCodeThread reads. */
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
/* Left incomplete, so client code can pass a pointer, in practice NULL, but cannot create one from
   this header. */
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
/* A fallback only: stddef.h, included above, already defines NULL. */
#define NULL 0
#endif

/* ---- Constants ---- */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

/* As on Windows, the registry functions return these codes directly as LSTATUS, while functions
   returning BOOL or a handle leave them for GetLastError. */
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_MORE_DATA 234L
/* The normal end of a RegEnumKeyExA loop, not a failure. */
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_BADKEY 1010L
#define ERROR_KEY_DELETED 1018L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define ERROR_DLL_INIT_FAILED 1114L

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
/* The same bits as INFINITE, but that one is a timeout passed in and this one a result coming
   back. */
#define WAIT_FAILED 0xFFFFFFFFu
/* A thread that itself returns 259 looks as if it were still running; wait on the handle to know
   that it has ended. */
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

#define GMEM_FIXED 0x0000u
/* The allocation returns a handle rather than an address: GlobalLock gives the pointer. With
   GMEM_FIXED the handle is the pointer. */
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define HEAP_ZERO_MEMORY 0x00000008u

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
/* A union of rights: its low bits 0x19 include KEY_QUERY_VALUE (0x1) and KEY_ENUMERATE_SUB_KEYS
   (0x8). In the same way KEY_WRITE's 0x06 is KEY_SET_VALUE (0x2) with KEY_CREATE_SUB_KEY (0x4). */
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
/* A reserved handle value, not an address: pass it as a parent key without opening it first, and
   never dereference it. */
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)

#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
/* Packs four fields into one code: type from bit 16, access from bit 14, function from bit 2,
   method in the lowest two. Type 0x22, function 0x800, METHOD_BUFFERED and FILE_ANY_ACCESS give
   0x220000 | 0x2000 = 0x222000. The DWORD casts keep a type of 0x8000 or more from overflowing a
   signed shift. */
#define CTL_CODE(type, function, method, access) \
  (((DWORD)(type) << 16) | ((DWORD)(access) << 14) | ((DWORD)(function) << 2) | (DWORD)(method))

/* ---- HRESULT ---- */
#define S_OK ((HRESULT)0)
/* A success code: SUCCEEDED accepts it, so a caller that must tell it from S_OK has to compare. */
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
/* Not what ERROR_NOT_ENOUGH_MEMORY converts to: that is 8 and gives 0x80070008, while this one
   carries 14 (0xE). */
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
/* Equal to HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), as 87 is 0x57. */
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
/* Zero stays S_OK and a value that is already a failure HRESULT passes unchanged, so converting
   twice does no harm. ERROR_ACCESS_DENIED (5) becomes 0x80070005. The argument is evaluated twice:
   do not pass a call or an increment. */
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))

/* ---- GUIDs ---- */
typedef struct GUID {
  /* The fields add up to 16 bytes (4 + 2 + 2 + 8) with no padding, which is what lets the equality
     tests compare raw memory. */
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

#ifdef __cplusplus
/* A reference here and a pointer in C are passed the same way, so both languages call the same
   functions; only the source differs: IID_IUnknown in C++, &IID_IUnknown in C. */
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#else
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
typedef const GUID* REFGUID;
/* The C form takes pointers, unlike the C++ function, which takes the GUIDs themselves. */
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
/* The three contexts above make 0x7; the remaining bit, 0x10, has no name of its own here. */
#define CLSCTX_ALL 0x17u

/* ---- IUnknown and IClassFactory ----
   C++ sees the interfaces as classes, C (and C++ with CINTERFACE defined, as
   on Windows) as structures with an lpVtbl table: the same layout. */
#if defined(__cplusplus) && !defined(CINTERFACE)
/* Interfaces are never deleted through: objects go by Release. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IUnknown {
  /* Declaration order is the binary interface: these three methods fill table slots 0 to 2, and
     IUnknownVtbl lists them in the same order. Reordering them, or adding a virtual destructor,
     would break callers that are already compiled. */
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
struct IClassFactory : public IUnknown {
  /* Slot 3, after the inherited three. By COM's rules outer is NULL unless the new object is being
     aggregated, and an aggregated object must be asked for IID_IUnknown. */
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
#pragma GCC diagnostic pop
#else
typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUnknown* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IUnknown* This);
  ULONG(STDMETHODCALLTYPE* Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  /* The table pointer comes first, matching where the C++ compiler puts it. A C object can
     therefore start with the interface, keep its own state behind it and cast This back to its own
     type. */
  const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
/* Repeats IUnknown's three entries in front, with only the type of This changed, so an
   IClassFactory pointer also works as an IUnknown pointer. */
typedef struct IClassFactoryVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IClassFactory* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IClassFactory* This);
  ULONG(STDMETHODCALLTYPE* Release)(IClassFactory* This);
  HRESULT(STDMETHODCALLTYPE* CreateInstance)(IClassFactory* This, IUnknown* outer, REFIID riid, void** ppv);
  HRESULT(STDMETHODCALLTYPE* LockServer)(IClassFactory* This, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};
#endif
typedef IUnknown* LPUNKNOWN;

/* ---- Marshalling ----
   The host has one apartment: every object may be called from every thread.
   CoMarshalInterface and its companions still take the path Windows takes
   through an object's IMarshal (the free-threaded marshaler's, usually), so
   an object answers them as it would on Windows; an object without IMarshal
   travels as its plain pointer. Declared for C++ only; C sees the names. */
typedef union _LARGE_INTEGER {
  /* The halves are reached through u, as in value.u.LowPart. The low half comes first because x86
     is little-endian, so both views show the same number. */
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  /* Signed, for backward seeks: -1 reads as LowPart 0xFFFFFFFF and HighPart -1. */
  int64_t QuadPart;
} LARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
} ULARGE_INTEGER;
typedef struct tagSTATSTG {
  /* Under COM's rules Stat allocates this name and the caller releases it with CoTaskMemFree;
     STATFLAG_NONAME asks for no name at all. */
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define MSHCTX_LOCAL 0
#define MSHCTX_NOSHAREDMEM 1
#define MSHCTX_DIFFERENTMACHINE 2
#define MSHCTX_INPROC 3
#define MSHCTX_CROSSCTX 4
#define MSHLFLAGS_NORMAL 0
/* In COM, table marshalling lets one packet be unmarshalled many times, until CoReleaseMarshalData
   ends it; a normal packet is meant to be unmarshalled once. */
#define MSHLFLAGS_TABLESTRONG 1
#define MSHLFLAGS_TABLEWEAK 2
#define MSHLFLAGS_NOPING 4
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_IIDNOTREG ((HRESULT)0x80040155L)

#if defined(__cplusplus) && !defined(CINTERFACE)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct ISequentialStream : public IUnknown {
  /* A stream near its end can deliver fewer bytes than asked for and still succeed, so check the
     count in read as well as the result. */
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) = 0;
};
/* Its methods follow the inherited five, so Seek is slot 5. As with IUnknown, the order must not
   change. */
struct IStream : public ISequentialStream {
  /* The 8-byte offset is passed by value. A move of 0 from STREAM_SEEK_CUR changes nothing and
     reports the current position. */
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                           ULARGE_INTEGER* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
  /* In COM a clone shares the bytes of the original but has a seek position of its own. */
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;
};
/* The sending side asks for the unmarshal class and the size, then has MarshalInterface write the
   packet. The receiving side creates an object of that class, whose UnmarshalInterface reads the
   packet back and yields the pointer. */
struct IMarshal : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID riid, void* pv, DWORD destContext, void* reserved,
                                                      DWORD flags, CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID riid, void* pv, DWORD destContext, void* reserved,
                                                      DWORD flags, DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD destContext,
                                                     void* reserved, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) = 0;
  /* For a packet that will not be unmarshalled: it gives up what the packet keeps alive. */
  virtual HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) = 0;
};
#pragma GCC diagnostic pop
#else
/* Incomplete in C: pointers to these can be passed around, but their methods cannot be called. */
typedef struct ISequentialStream ISequentialStream;
typedef struct IStream IStream;
typedef struct IMarshal IMarshal;
#endif
typedef IStream* LPSTREAM;

ZOLHOST_BEGIN

ZOLHOST_API extern const IID IID_IUnknown;
ZOLHOST_API extern const IID IID_IClassFactory;
ZOLHOST_API extern const IID IID_ISequentialStream;
ZOLHOST_API extern const IID IID_IStream;
ZOLHOST_API extern const IID IID_IMarshal;
/* A marker: answering QueryInterface for it says that the object may be called from any apartment,
   and it adds no methods to IUnknown's. */
ZOLHOST_API extern const IID IID_IAgileObject;
ZOLHOST_API extern const CLSID CLSID_InProcFreeMarshaler;

/* ---- Errors ---- */
ZOLHOST_API DWORD WINAPI GetLastError(void);
ZOLHOST_API void WINAPI SetLastError(DWORD error);

/* ---- Files and devices ---- */
ZOLHOST_API HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile);
ZOLHOST_API BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                        LPDWORD bytesReturned, LPOVERLAPPED overlapped);
/* Check for failure by the function that made the handle: on Windows CreateFileA returns
   INVALID_HANDLE_VALUE, while CreateEventA, CreateMutexA and CreateThread return NULL. Closing a
   thread's handle does not stop the thread. */
ZOLHOST_API BOOL WINAPI CloseHandle(HANDLE handle);

/* ---- Memory ---- */
ZOLHOST_API HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
ZOLHOST_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
ZOLHOST_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
/* Releases the heap's remaining blocks along with it, so pointers from HeapAlloc on this heap are
   dead afterwards. */
ZOLHOST_API BOOL WINAPI HeapDestroy(HANDLE heap);
ZOLHOST_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
ZOLHOST_API LPVOID WINAPI GlobalLock(HGLOBAL memory);
/* On Windows FALSE is also the answer when the last lock goes, with GetLastError at ERROR_SUCCESS;
   ERROR_NOT_LOCKED marks a block that was not locked. */
ZOLHOST_API BOOL WINAPI GlobalUnlock(HGLOBAL memory);
ZOLHOST_API HGLOBAL WINAPI GlobalHandle(LPCVOID memory);
/* Success is NULL; on failure the handle comes back. */
ZOLHOST_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

/* ---- Synchronisation and threads ---- */
/* Process-private recursive locks, as on Windows: no handle, no kernel
   object; the owning thread may enter again (counted). The storage is the
   host's own (a pthread mutex), so the fields are not Windows's. */
typedef struct _CRITICAL_SECTION {
  /* 40 bytes, aligned to 4. Clients embed this structure, so a new size changes their layout and
     means rebuilding them. It holds a live mutex: do not copy or move it between initialisation
     and deletion. */
  uint32_t opaque[10];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
ZOLHOST_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
ZOLHOST_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
/* Returns at once instead of blocking. A successful try counts as an entry and needs its own
   LeaveCriticalSection. */
ZOLHOST_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
ZOLHOST_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
ZOLHOST_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
ZOLHOST_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
/* Only the owning thread may release, once for each successful wait; ERROR_NOT_OWNER is the
   Windows code for another thread's attempt. */
ZOLHOST_API BOOL WINAPI ReleaseMutex(HANDLE mutex);
/* WAIT_ABANDONED also hands over the mutex: the previous owner ended without releasing it, so the
   data it guards may be half changed. Comparing with WAIT_OBJECT_0 alone would leave the mutex
   held. */
ZOLHOST_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
/* Events: manual-reset ones stay set until ResetEvent; auto-reset ones let
   one wait through and are reset by it. Unnamed only. */
ZOLHOST_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                       LPCSTR name);
ZOLHOST_API BOOL WINAPI SetEvent(HANDLE event);
ZOLHOST_API BOOL WINAPI ResetEvent(HANDLE event);
ZOLHOST_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                       LPVOID parameter, DWORD flags, LPDWORD threadId);
ZOLHOST_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
ZOLHOST_API DWORD WINAPI GetCurrentThreadId(void);
ZOLHOST_API void WINAPI Sleep(DWORD milliseconds);
/* Returns the new value, as InterlockedDecrement does, so a Release can test for 0 without reading
   the counter again. */
ZOLHOST_API LONG WINAPI InterlockedIncrement(LONG volatile* value);
ZOLHOST_API LONG WINAPI InterlockedDecrement(LONG volatile* value);
ZOLHOST_API LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
/* Returns the old value; the exchange took place only if that equals comparand. With 0 in the
   target, exchange 1 and comparand 0 store 1 and return 0; a second such call returns 1 and stores
   nothing. Note that the new value comes before the expected one. */
ZOLHOST_API LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

/* ---- Processes and modules ---- */
ZOLHOST_API HANDLE WINAPI GetCurrentProcess(void);
/* The answer is in wow64; the return value only says whether the question could be answered. */
ZOLHOST_API BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64);
ZOLHOST_API HMODULE WINAPI LoadLibraryA(LPCSTR path);
ZOLHOST_API BOOL WINAPI FreeLibrary(HMODULE module);
/* Takes no reference, so do not pair it with FreeLibrary, which balances LoadLibraryA. */
ZOLHOST_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
ZOLHOST_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
/* On Windows a result equal to size means that the path was cut off. */
ZOLHOST_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
ZOLHOST_API int WINAPI lstrlenA(LPCSTR text);

/* ---- User interface ---- */
ZOLHOST_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

/* ---- Registry (HKEY_CLASSES_ROOT, REG_SZ values) ---- */
ZOLHOST_API LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                           REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                           LPDWORD disposition);
ZOLHOST_API LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
ZOLHOST_API LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
/* For REG_SZ the size counts the terminating null: lstrlenA(text) + 1. */
ZOLHOST_API LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                          DWORD size);
/* size is the buffer's capacity going in and the value's length coming out, so set it again before
   reusing the variable. */
ZOLHOST_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                            LPDWORD size);
/* nameSize is overwritten with the length found: restore the capacity before the next index.
   Deleting subkeys shifts the later ones down, so a loop that deletes should keep asking for index
   0. */
ZOLHOST_API LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                         LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite);
/* On Windows a key that still has subkeys is not deleted: remove the children first. */
ZOLHOST_API LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
ZOLHOST_API LSTATUS WINAPI RegCloseKey(HKEY key);

/* ---- COM ---- */
ZOLHOST_API HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
ZOLHOST_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
ZOLHOST_API HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
/* Releases what COM functions allocate for their caller, such as the text from StringFromCLSID. */
ZOLHOST_API void WINAPI CoTaskMemFree(LPVOID memory);
ZOLHOST_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
ZOLHOST_API HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid, LPVOID* ppv);
/* Shorthand for CoGetClassObject, CreateInstance on the factory, then releasing the factory. To
   make many objects, keep the factory instead. */
ZOLHOST_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv);
ZOLHOST_API void WINAPI CoFreeUnusedLibraries(void);
/* Nothing to set up on the host; counted per thread for the S_OK / S_FALSE answer. */
ZOLHOST_API HRESULT WINAPI CoInitialize(LPVOID reserved);
ZOLHOST_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model);
/* Balances one successful CoInitialize or CoInitializeEx; S_FALSE counts as success and needs its
   call too. */
ZOLHOST_API void WINAPI CoUninitialize(void);
/* The free-threaded marshaler, aggregated with outer (which may be NULL): its
   IMarshal hands the object's own pointer to any thread of the process. */
ZOLHOST_API HRESULT WINAPI CoCreateFreeThreadedMarshaler(LPUNKNOWN outer, LPUNKNOWN* marshaler);
ZOLHOST_API HRESULT WINAPI CoMarshalInterface(LPSTREAM stream, REFIID riid, LPUNKNOWN object, DWORD destContext,
                                              LPVOID reserved, DWORD flags);
/* Reads from the stream's current position, so seek back to the start of the packet after
   CoMarshalInterface has written it. */
ZOLHOST_API HRESULT WINAPI CoUnmarshalInterface(LPSTREAM stream, REFIID riid, LPVOID* ppv);
ZOLHOST_API HRESULT WINAPI CoReleaseMarshalData(LPSTREAM stream);
ZOLHOST_API HRESULT WINAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN object, LPSTREAM* stream);
/* Under COM's rules the stream is released even when unmarshalling fails: do not release it again.
   It is the receiving half of CoMarshalInterThreadInterfaceInStream. */
ZOLHOST_API HRESULT WINAPI CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* ppv);
/* A stream in memory; the host takes only a NULL block (the stream owns its memory). */
ZOLHOST_API HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream);

ZOLHOST_END

#endif /* ZOLHOST_WIN32_H */
