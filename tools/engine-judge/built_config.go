package main

// What a built configuration makes the engine do once started: the
// sockets it would listen on or connect to that are not TCP or UDP ports,
// the fallbacks it would relay into, the logs it would write.

import (
	"strconv"

	core "v2ray.com/core"
	applog "v2ray.com/core/app/log"
	"v2ray.com/core/app/proxyman"
	"v2ray.com/core/common/serial"
	"v2ray.com/core/proxy/trojan"
	vlessin "v2ray.com/core/proxy/vless/inbound"
	"v2ray.com/core/transport/internet"
	"v2ray.com/core/transport/internet/domainsocket"
)

func quote(s string) string { return strconv.Quote(s) }

func instance(message *serial.TypedMessage) interface{} {
	if message == nil {
		return nil
	}
	value, err := message.GetInstance()
	if err != nil {
		return nil
	}
	return value
}

func judgeBuiltConfig(config *core.Config, found func(string)) {
	for _, app := range config.App {
		if logConfig, ok := instance(app).(*applog.Config); ok {
			if logConfig.ErrorLogType == applog.LogType_File {
				found("writes the log file " + quote(logConfig.ErrorLogPath))
			}
			if logConfig.AccessLogType == applog.LogType_File {
				found("writes the log file " + quote(logConfig.AccessLogPath))
			}
		}
	}
	for _, inbound := range config.Inbound {
		at := handler("inbound", inbound.Tag)
		if receiver, ok := instance(inbound.ReceiverSettings).(*proxyman.ReceiverConfig); ok {
			// The engine listens on a Unix socket for any listen address
			// that is a name other than localhost (its loader lets only
			// paths and "@" names through).
			if listen := receiver.Listen.AsAddress(); listen != nil && listen.Family().IsDomain() &&
				listen.Domain() != "localhost" {
				found(at + " listens on the Unix socket " + quote(listen.Domain()))
			}
			stream(receiver.StreamSettings, at+" listens on", found)
		}
		switch proxy := instance(inbound.ProxySettings).(type) {
		case *vlessin.Config:
			for _, fallback := range proxy.Fallbacks {
				fallbackTarget(fallback.Type, fallback.Dest, at, found)
			}
		case *trojan.ServerConfig:
			for _, fallback := range proxy.Fallbacks {
				fallbackTarget(fallback.Type, fallback.Dest, at, found)
			}
		}
	}
	for _, outbound := range config.Outbound {
		at := handler("outbound", outbound.Tag)
		if sender, ok := instance(outbound.SenderSettings).(*proxyman.SenderConfig); ok {
			stream(sender.StreamSettings, at+" connects to", found)
		}
	}
}

// A handler is named by its tag, not its place: the same handler is built
// whole and in parts, and says the same thing each time.
func handler(kind, tag string) string {
	if tag == "" {
		return "an " + kind
	}
	return kind + " " + quote(tag)
}

func stream(settings *internet.StreamConfig, doing string, found func(string)) {
	if settings == nil || settings.GetEffectiveProtocol() != "domainsocket" {
		return
	}
	path := ""
	if ds, err := settings.GetTransportSettingsFor("domainsocket"); err == nil {
		if config, ok := ds.(*domainsocket.Config); ok {
			path = config.Path
			if config.Abstract {
				path = "@" + path
			}
		}
	}
	found(doing + " the Unix socket " + quote(path) + " (domain-socket transport)")
}

// The engine has classified every fallback by now: "tcp" for an address
// with a port, "unix" for a path or "@" name, "serve" for its own page.
func fallbackTarget(kind, dest, at string, found func(string)) {
	if kind != "tcp" {
		found(at + " falls back to " + quote(dest) + " (" + kind + ")")
	}
}
