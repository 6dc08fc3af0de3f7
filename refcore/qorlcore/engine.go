package main

import (
	"os"
	"runtime"
	"strings"

	core "v2ray.com/core"
)

// The word the worker looks for in the version text; it refuses a core
// library without it.
const coreBuildMarker = "QORLXR"

// The engine reads its asset directory (geoip.dat, geosite.dat) from this
// environment variable each time a configuration is built.
const assetLocationVariable = "v2ray.location.asset"

// The one running engine instance, nil when none runs. Guarded by the
// lock in exports.go.
var instance *core.Instance

func engineVersion() string {
	return "V2Ray " + core.Version() + " (" + coreBuildMarker + " reference core; " +
		runtime.Version() + " " + runtime.GOOS + "/" + runtime.GOARCH + ")"
}

func setAssetLocation(dir string) error {
	return os.Setenv(assetLocationVariable, dir)
}

// startEngine builds an instance from the JSON text and starts it. The
// text is copied by the caller, so nothing here keeps the caller's memory.
func startEngine(configText string) error {
	if instance != nil {
		return newEngineError("an instance is already running")
	}
	config, err := core.LoadConfig("json", "", strings.NewReader(configText))
	if err != nil {
		return err
	}
	server, err := core.New(config)
	if err != nil {
		return err
	}
	if err := server.Start(); err != nil {
		// Release the listeners the features that did start have opened,
		// so that a next attempt can bind the same ports.
		server.Close()
		return err
	}
	instance = server
	return nil
}

func stopEngine() error {
	if instance == nil {
		return nil
	}
	server := instance
	instance = nil
	return server.Close()
}

func engineRunning() bool {
	return instance != nil
}

type engineError string

func newEngineError(text string) error { return engineError(text) }
func (e engineError) Error() string    { return "qorlcore: " + string(e) }
