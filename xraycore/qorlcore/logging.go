package main

import (
	"io"
	stdlog "log"

	xlog "github.com/xtls/xray-core/common/log"
	"github.com/xtls/xray-core/infra/conf"
)

// The engine's global logger writes to standard output from its package's
// init, before any configuration is read; the library logs nothing until a
// configuration's own log section says otherwise. Go's standard logger,
// which wintun.dll's messages go to, writes nowhere.
func init() {
	xlog.RegisterHandler(silentLog{})
	stdlog.SetOutput(io.Discard)
}

type silentLog struct{}

func (silentLog) Handle(xlog.Message) {}

// silentLogConfig stands in for an absent log section: no error log and no
// access log.
func silentLogConfig() *conf.LogConfig {
	return &conf.LogConfig{LogLevel: "none", AccessLog: "none", ErrorLog: "none"}
}
