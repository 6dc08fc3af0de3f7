package main

import (
	"fmt"
	"os"
	"runtime"
	"strings"

	"github.com/xtls/xray-core/common/platform"
	core "github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/infra/conf/serial"
)

// The word the worker looks for in the version text; it refuses a core
// library without it.
const coreBuildMarker = "QORLXR"

// The one running engine instance, nil when none runs. Guarded by the
// lock in exports.go. The engine's own Instance.IsRunning stays true after
// a failed start, so the library answers from this alone.
var instance *core.Instance

func engineVersion() string {
	return "Xray " + core.Version() + " (" + coreBuildMarker + " core; " +
		runtime.Version() + " " + runtime.GOOS + "/" + runtime.GOARCH + ")"
}

// The engine looks up its assets under xray.location.asset first, then
// XRAY_LOCATION_ASSET, then the executable's folder; setting the first
// confines every look-up to this folder.
func setAssetLocation(dir string) error {
	return os.Setenv(platform.AssetLocation, dir)
}

// startEngine builds a fresh instance from the JSON text and starts it; on
// any failure it closes what it made. The text is the caller's copy.
func startEngine(configText string) error {
	if instance != nil {
		return engineError("an instance is already running")
	}
	config, err := loadConfig(configText)
	if err != nil {
		return err
	}
	server, err := newInstance(config)
	if err != nil {
		return explainStartError(err, config)
	}
	if err := startInstance(server); err != nil {
		// Release the listeners that the features which did start opened,
		// so that a next attempt can bind the same ports.
		_ = closeInstance(server)
		return explainStartError(err, nil)
	}
	instance = server
	return nil
}

// loadConfig reads the JSON configuration; without a log section the
// engine would log to standard output at warning level, so it gets none.
func loadConfig(configText string) (config *core.Config, err error) {
	defer recoverInto(&err)
	jsonConfig, err := serial.DecodeJSONConfig(strings.NewReader(configText))
	if err != nil {
		return nil, err
	}
	if jsonConfig.LogConfig == nil {
		jsonConfig.LogConfig = silentLogConfig()
	}
	config, err = jsonConfig.Build()
	if err != nil {
		return nil, fmt.Errorf("failed to parse json config: %w", err)
	}
	return config, nil
}

// core.New returns nothing to close when it fails.
func newInstance(config *core.Config) (server *core.Instance, err error) {
	defer recoverInto(&err)
	return core.New(config)
}

func startInstance(server *core.Instance) (err error) {
	defer recoverInto(&err)
	return server.Start()
}

func closeInstance(server *core.Instance) (err error) {
	defer recoverInto(&err)
	return server.Close()
}

func stopEngine() error {
	if instance == nil {
		return nil
	}
	server := instance
	instance = nil
	return closeInstance(server)
}

func engineRunning() bool {
	return instance != nil
}

// recoverInto turns a panic inside the engine, on this goroutine, into the
// function's error.
func recoverInto(err *error) {
	if r := recover(); r != nil {
		*err = panicError(r)
	}
}

type enginePanic struct{ value any }

func panicError(value any) error { return enginePanic{value} }

func (p enginePanic) Error() string {
	return fmt.Sprintf("qorlcore: internal error: %v", p.value)
}

// Unwrap lets the error classes see an error the engine panicked with.
func (p enginePanic) Unwrap() error {
	if err, ok := p.value.(error); ok {
		return err
	}
	return nil
}

type engineError string

func (e engineError) Error() string { return "qorlcore: " + string(e) }
