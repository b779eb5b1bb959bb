// IP Helper and Winsock types with their Windows names. The client never links
// these libraries: it loads "Iphlpapi" and "Ws2_32" by name at run time and
// resolves the entry points below (function-pointer types at the end).
#pragma once

#include "platform/win/wintypes.h"

// Value and Info share the same 64 bits: Info splits them into 24 reserved bits, a 24-bit index
// and a 16-bit interface type (24 + 24 + 16 = 64). A LUID is therefore copied or compared through
// Value.
union NET_LUID {
    ULONG64 Value;
    struct
    {
        ULONG64 Reserved : 24;
        ULONG64 NetLuidIndex : 24;
        ULONG64 IfType : 16;
    } Info;
};
typedef NET_LUID *PNET_LUID;

struct IN_ADDR
{
    union {
        struct
        {
            UCHAR s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        ULONG S_addr; // network byte order
    } S_un;
};

struct IN6_ADDR
{
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
};

// sin_family carries the Windows number from wintypes.h (AF_INET is 2), and sin_port is in network
// byte order like the address.
struct SOCKADDR_IN
{
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
};

struct SOCKADDR_IN6
{
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id;
};

// The three members overlap from offset 0, so si_family reads the family field of whichever
// address is stored and tells whether Ipv4 or Ipv6 is valid. AF_INET6 there is 23, not glibc's 10.
union SOCKADDR_INET {
    SOCKADDR_IN Ipv4;
    SOCKADDR_IN6 Ipv6;
    ADDRESS_FAMILY si_family;
};

// PrefixLength counts the leading bits of Prefix that belong to the network: 0 for a default
// route, 32 for a single IPv4 host.
struct IP_ADDRESS_PREFIX
{
    SOCKADDR_INET Prefix;
    UINT8 PrefixLength;
};

enum NL_ROUTE_PROTOCOL {
    RouteProtocolOther = 1,
    RouteProtocolLocal = 2,
    RouteProtocolNetMgmt = 3,
    RouteProtocolIcmp = 4,
    MIB_IPPROTO_NT_AUTOSTATIC = 10002,
    MIB_IPPROTO_NT_STATIC = 10006,
    MIB_IPPROTO_NT_STATIC_NON_DOD = 10007
};

enum NL_ROUTE_ORIGIN { NlroManual = 0, NlroWellKnown, NlroDHCP, NlroRouterAdvertisement, Nlro6to4 };

struct MIB_IPFORWARD_ROW2
{
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex;
    IP_ADDRESS_PREFIX DestinationPrefix;
    SOCKADDR_INET NextHop;
    UCHAR SitePrefixLength;
    ULONG ValidLifetime;
    ULONG PreferredLifetime;
    ULONG Metric;
    NL_ROUTE_PROTOCOL Protocol;
    BOOLEAN Loopback;
    BOOLEAN AutoconfigureAddress;
    BOOLEAN Publish;
    BOOLEAN Immortal;
    ULONG Age;
    NL_ROUTE_ORIGIN Origin;
};
typedef MIB_IPFORWARD_ROW2 *PMIB_IPFORWARD_ROW2;

// Declared with one row (ANYSIZE_ARRAY) but read as NumEntries rows laid out one after another.
// The table comes from GetIpForwardTable2 and is released with FreeMibTable.
struct MIB_IPFORWARD_TABLE2
{
    ULONG NumEntries;
    MIB_IPFORWARD_ROW2 Table[ANYSIZE_ARRAY];
};
typedef MIB_IPFORWARD_TABLE2 *PMIB_IPFORWARD_TABLE2;

#define IF_MAX_STRING_SIZE 256
#define IF_MAX_PHYS_ADDRESS_LENGTH 32

enum IF_OPER_STATUS { IfOperStatusUp = 1, IfOperStatusDown = 2, IfOperStatusNotPresent = 6 };
enum NET_IF_MEDIA_CONNECT_STATE {
    MediaConnectStateUnknown = 0,
    MediaConnectStateConnected = 1,
    MediaConnectStateDisconnected = 2
};

// The subset of the interface row the client reads; the status flags are the
// eight bits in Windows' order.
struct MIB_IF_ROW2
{
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex;
    WCHAR Alias[IF_MAX_STRING_SIZE + 1];
    WCHAR Description[IF_MAX_STRING_SIZE + 1];
    ULONG PhysicalAddressLength;
    UCHAR PhysicalAddress[IF_MAX_PHYS_ADDRESS_LENGTH];
    ULONG Mtu;
    ULONG Type;
    struct
    {
        BOOLEAN HardwareInterface : 1;
        BOOLEAN FilterInterface : 1;
        BOOLEAN ConnectorPresent : 1;
        BOOLEAN NotAuthenticated : 1;
        BOOLEAN NotMediaConnected : 1;
        BOOLEAN Paused : 1;
        BOOLEAN LowPower : 1;
        BOOLEAN EndPointInterface : 1;
    } InterfaceAndOperStatusFlags;
    IF_OPER_STATUS OperStatus;
    NET_IF_MEDIA_CONNECT_STATE MediaConnectState;
};
typedef MIB_IF_ROW2 *PMIB_IF_ROW2;

enum MIB_NOTIFICATION_TYPE {
    MibParameterNotification = 0,
    MibAddInstance = 1,
    MibDeleteInstance = 2,
    MibInitialNotification = 3
};

// First-generation (pre-Vista) IPv4 route rows.
struct MIB_IPFORWARDROW
{
    DWORD dwForwardDest;
    DWORD dwForwardMask;
    DWORD dwForwardPolicy;
    DWORD dwForwardNextHop;
    DWORD dwForwardIfIndex;
    DWORD dwForwardType;
    DWORD dwForwardProto;
    DWORD dwForwardAge;
    DWORD dwForwardNextHopAS;
    DWORD dwForwardMetric1;
    DWORD dwForwardMetric2;
    DWORD dwForwardMetric3;
    DWORD dwForwardMetric4;
    DWORD dwForwardMetric5;
};
typedef MIB_IPFORWARDROW *PMIB_IPFORWARDROW;

// The caller allocates this table. When the buffer is too small, GetIpForwardTable reports
// ERROR_INSUFFICIENT_BUFFER with the needed byte count in *size, and the call is repeated with
// that size.
struct MIB_IPFORWARDTABLE
{
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[ANYSIZE_ARRAY];
};
typedef MIB_IPFORWARDTABLE *PMIB_IPFORWARDTABLE;

// The TCP table with the process that owns each socket (GetExtendedTcpTable).
// Addresses are in network byte order; a port is in network byte order in the
// low 16 bits of its DWORD.
enum TCP_TABLE_CLASS {
    TCP_TABLE_BASIC_LISTENER,
    TCP_TABLE_BASIC_CONNECTIONS,
    TCP_TABLE_BASIC_ALL,
    TCP_TABLE_OWNER_PID_LISTENER,
    TCP_TABLE_OWNER_PID_CONNECTIONS,
    // Enumerators count from 0 in this order, so TCP_TABLE_OWNER_PID_ALL is 5; its rows are
    // MIB_TCPROW_OWNER_PID.
    TCP_TABLE_OWNER_PID_ALL,
    TCP_TABLE_OWNER_MODULE_LISTENER,
    TCP_TABLE_OWNER_MODULE_CONNECTIONS,
    TCP_TABLE_OWNER_MODULE_ALL
};

enum MIB_TCP_STATE {
    MIB_TCP_STATE_CLOSED = 1,
    MIB_TCP_STATE_LISTEN = 2,
    MIB_TCP_STATE_SYN_SENT = 3,
    MIB_TCP_STATE_SYN_RCVD = 4,
    MIB_TCP_STATE_ESTAB = 5,
    MIB_TCP_STATE_FIN_WAIT1 = 6,
    MIB_TCP_STATE_FIN_WAIT2 = 7,
    MIB_TCP_STATE_CLOSE_WAIT = 8,
    MIB_TCP_STATE_CLOSING = 9,
    MIB_TCP_STATE_LAST_ACK = 10,
    MIB_TCP_STATE_TIME_WAIT = 11,
    MIB_TCP_STATE_DELETE_TCB = 12
};

struct MIB_TCPROW_OWNER_PID
{
    DWORD dwState;
    DWORD dwLocalAddr;
    // Port 1194 (0x04AA) is stored as the bytes 04 AA in the low half. On a little-endian host the
    // DWORD therefore reads 0x0000AA04, and the low 16 bits must be byte-swapped rather than used
    // as they are.
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
};
typedef MIB_TCPROW_OWNER_PID *PMIB_TCPROW_OWNER_PID;

struct MIB_TCPTABLE_OWNER_PID
{
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[ANYSIZE_ARRAY];
};
typedef MIB_TCPTABLE_OWNER_PID *PMIB_TCPTABLE_OWNER_PID;

// Called for each route change with the changed row and the kind of change. When the subscription
// asked for an initial notification, the first call carries MibInitialNotification.
typedef VOID(WINAPI *PIPFORWARD_CHANGE_CALLBACK)(
    PVOID callerContext, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE notificationType);

// Winsock (<winsock2.h>, <mstcpip.h>).
typedef UINT_PTR SOCKET;
constexpr int SOCKET_ERROR = -1;
// Acknowledge every TCP segment at once instead of delaying the acknowledgement (Windows 10
// 1703 and later); the input is one UCHAR, the frequency, 1 for every segment.
constexpr DWORD SIO_TCP_SET_ACK_FREQUENCY = 0x98000017;

// Entry points resolved by name.
typedef ULONG(WINAPI *GetIfEntry2Fn)(PMIB_IF_ROW2 row);
typedef ULONG(WINAPI *GetIpForwardTable2Fn)(ADDRESS_FAMILY family, PMIB_IPFORWARD_TABLE2 *table);
typedef VOID(WINAPI *FreeMibTableFn)(PVOID memory);
typedef ULONG(WINAPI *DeleteIpForwardEntry2Fn)(const MIB_IPFORWARD_ROW2 *row);
typedef ULONG(WINAPI *CreateIpForwardEntry2Fn)(const MIB_IPFORWARD_ROW2 *row);
// Registers the callback for the family and hands back a handle in *notificationHandle;
// CancelMibChangeNotify2 with that handle ends the callbacks.
typedef ULONG(WINAPI *NotifyRouteChange2Fn)(ADDRESS_FAMILY family,
    PIPFORWARD_CHANGE_CALLBACK callback, PVOID callerContext, BOOLEAN initialNotification,
    HANDLE *notificationHandle);
typedef ULONG(WINAPI *CancelMibChangeNotify2Fn)(HANDLE notificationHandle);
typedef int(WINAPI *WSAIoctlFn)(SOCKET socket, DWORD controlCode, LPVOID inBuffer,
    DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
    LPVOID overlapped, LPVOID completionRoutine);
typedef PCSTR(WINAPI *InetNtopFn)(INT family, const VOID *address, PSTR buffer, size_t size);
typedef DWORD(WINAPI *GetIpForwardTableFn)(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order);
typedef DWORD(WINAPI *CreateIpForwardEntryFn)(PMIB_IPFORWARDROW row);
typedef DWORD(WINAPI *DeleteIpForwardEntryFn)(PMIB_IPFORWARDROW row);
typedef DWORD(WINAPI *GetExtendedTcpTableFn)(
    PVOID table, DWORD *size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass, ULONG reserved);
