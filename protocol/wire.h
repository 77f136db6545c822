/*
 * The scalar facts of the driver's wire, for C and C++ alike: the kernel
 * driver's C shell includes this, the C++ side names the same values in
 * namespace zolproto (protocol.h). Only <stdint.h>; nothing else.
 */
#ifndef ZOL_PROTOCOL_WIRE_H
#define ZOL_PROTOCOL_WIRE_H

#include <stdint.h>

/* The device: "\\.\KORZOL\IDriver", which the driver serves as the link
 * IDriver inside the object directory KORZOL, and the plain link
 * "\\.\korzol" where a system cannot open a name below a link. */
#define ZOL_DEVICE_DIRECTORY "KORZOL"
#define ZOL_DEVICE_LINK "IDriver"
#define ZOL_FALLBACK_NAME "korzol"
#define ZOL_DEVICE_PATH "\\\\.\\" ZOL_DEVICE_DIRECTORY "\\" ZOL_DEVICE_LINK
#define ZOL_FALLBACK_DEVICE_PATH "\\\\.\\" ZOL_FALLBACK_NAME

/* Control codes: CTL_CODE(ZOL_DEVICE_TYPE, function, METHOD_BUFFERED,
 * FILE_ANY_ACCESS). Every protocol request travels under function 0; the
 * kernel driver's own controls (driver/kernel/control.h) use 0x800 on. */
#define ZOL_DEVICE_TYPE 0x7777u
#define ZOL_CONTROL_CODE_OF(function) ((ZOL_DEVICE_TYPE << 16) | ((uint32_t)(function) << 2))
#define ZOL_CONTROL_CODE ZOL_CONTROL_CODE_OF(0u)

/* Every request starts with {InterfaceCode, MethodIndex, RemoteHandle}. */
#define ZOL_HEADER_SIZE 12u
/* The driver's root object: it answers the query for the callback manager. */
#define ZOL_ROOT_HANDLE 0xA5A50000u
/* No request or reply of the protocol comes near this; anything larger is
 * refused before any size arithmetic can overflow. */
#define ZOL_MAX_TRANSFER 0x00100000u

/* Statuses the driver answers: the COM ones it shares with the library, and
 * its own. */
#define ZOL_STATUS_OK 0x00000000u
#define ZOL_STATUS_FALSE 0x00000001u
#define ZOL_STATUS_FAIL 0x80004005u            /* E_FAIL */
#define ZOL_STATUS_NOT_IMPLEMENTED 0x80004001u /* E_NOTIMPL */
#define ZOL_STATUS_NO_INTERFACE 0x80004002u    /* E_NOINTERFACE */
#define ZOL_STATUS_OUT_OF_MEMORY 0x8007000Eu   /* E_OUTOFMEMORY */
#define ZOL_STATUS_BAD_REQUEST 0x80070057u     /* E_INVALIDARG: a malformed layout */
#define ZOL_STATUS_BAD_HANDLE 0x80070006u      /* E_HANDLE */
#define ZOL_STATUS_NOT_FOUND 0x80070490u       /* no such plug-in, port, engine or parameter */
#define ZOL_STATUS_NOT_READY 0x80070015u       /* a wait while notifications are not started */
#define ZOL_STATUS_STOPPED 0x800703E3u         /* a wait ended by StopNotifications */
#define ZOL_STATUS_CANCELLED 0x800704C7u       /* a wait ended by a close or a shutdown */

/* The callback manager's InterfaceCode and its methods. */
#define ZOL_CALLBACK_CODE 0x07u
#define ZOL_CALLBACK_REGISTER 0u
#define ZOL_CALLBACK_UNREGISTER 1u
#define ZOL_CALLBACK_WAIT 3u
#define ZOL_CALLBACK_STOP 4u
#define ZOL_CALLBACK_START 5u

#endif
