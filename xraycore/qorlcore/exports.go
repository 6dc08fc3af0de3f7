// Package main is qorlcore.dll around the Xray engine: the six exports the
// worker binds.
//
// Nothing in this library's import graph may use os/signal: a Go runtime
// that has called signal.Notify keeps the console interrupt to itself, and
// the worker would no longer stop on Ctrl-C. Nothing here calls os.Exit.
package main

/*
#include <stdint.h>
#include <stdlib.h>
*/
import "C"

import (
	"sync"
	"unsafe"
)

// The worker calls from one thread only; the lock keeps the engine state
// consistent for any other host too.
var callLock sync.Mutex

func errorText(err error) *C.char {
	if err == nil {
		return nil
	}
	return C.CString(err.Error())
}

// recoveredText turns a panic on the calling goroutine into an error text.
// Panics on the engine's own goroutines cannot be caught here.
func recoveredText(result **C.char) {
	if r := recover(); r != nil {
		*result = C.CString(panicError(r).Error())
	}
}

//export QorlcoreFreeString
func QorlcoreFreeString(text *C.char) {
	defer func() { _ = recover() }()
	C.free(unsafe.Pointer(text))
}

//export QorlcoreXrayVersion
func QorlcoreXrayVersion() (result *C.char) {
	defer recoveredText(&result)
	callLock.Lock()
	defer callLock.Unlock()
	return C.CString(engineVersion())
}

//export QorlcoreSetAssetsPath
func QorlcoreSetAssetsPath(utf8Path *C.char) {
	defer func() { _ = recover() }()
	if utf8Path == nil {
		return
	}
	callLock.Lock()
	defer callLock.Unlock()
	// GoString copies: the caller frees its text when the call returns.
	_ = setAssetLocation(C.GoString(utf8Path))
}

//export QorlcoreXrayStart
func QorlcoreXrayStart(configText *C.char) (result *C.char) {
	defer recoveredText(&result)
	if configText == nil {
		return C.CString("qorlcore: no configuration text")
	}
	callLock.Lock()
	defer callLock.Unlock()
	// GoString copies: the caller wipes its text when the call returns.
	return errorText(startEngine(C.GoString(configText)))
}

//export QorlcoreXrayStop
func QorlcoreXrayStop() (result *C.char) {
	defer recoveredText(&result)
	callLock.Lock()
	defer callLock.Unlock()
	return errorText(stopEngine())
}

//export QorlcoreXrayIsRunning
func QorlcoreXrayIsRunning() (result C.int32_t) {
	defer func() {
		if recover() != nil {
			result = 0
		}
	}()
	callLock.Lock()
	defer callLock.Unlock()
	if engineRunning() {
		return 1
	}
	return 0
}

// A c-shared library still needs a main package with a main function.
func main() {}
