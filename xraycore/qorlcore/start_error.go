package main

import (
	"errors"
	"fmt"
	"strings"
	"syscall"

	core "github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/proxy/tun"
)

// explainStartError adds to the engine's text the words by which the worker
// tells Wintun failures apart, where the error chain proves the cause;
// otherwise the engine's text is passed on as it is. config is set when the
// error came from core.New, where the tun inbound makes its adapter.
func explainStartError(err error, config *core.Config) error {
	text := err.Error()
	if missing, ok := missingWintunEntryPoint(err); ok && !strings.Contains(text, "wintun.dll") {
		return fmt.Errorf("%w (wintun.dll lacks %s)", err, missing)
	}
	var errno syscall.Errno
	if config != nil && hasTunInbound(config) && !isWintunLibraryError(err) && errors.As(err, &errno) {
		return fmt.Errorf("%w (Wintun adapter: os error %d)", err, uint32(errno))
	}
	return err
}

// wintun-go reports an export it cannot find as "Error getting NAME
// address", wrapping the system's error; its entry points are all named
// Wintun*.
func missingWintunEntryPoint(err error) (string, bool) {
	for link := err; link != nil; link = errors.Unwrap(link) {
		text := link.Error()
		const prefix, suffix = "Error getting Wintun", " address"
		if !strings.HasPrefix(text, prefix) {
			continue
		}
		name, _, found := strings.Cut(text[len("Error getting "):], suffix)
		var errno syscall.Errno
		if found && errors.As(link, &errno) {
			return name, true
		}
	}
	return "", false
}

func isWintunLibraryError(err error) bool {
	_, missing := missingWintunEntryPoint(err)
	return missing || strings.Contains(err.Error(), "wintun.dll")
}

func hasTunInbound(config *core.Config) bool {
	for _, inbound := range config.Inbound {
		if inbound.GetProxySettings() == nil {
			continue
		}
		settings, err := inbound.ProxySettings.GetInstance()
		if err != nil {
			continue
		}
		if _, ok := settings.(*tun.Config); ok {
			return true
		}
	}
	return false
}
