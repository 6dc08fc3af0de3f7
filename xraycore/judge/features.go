package main

// Every feature and configuration reader of the engine, as the command
// line builds it: the judge must read what the engine would run.
import (
	_ "github.com/xtls/xray-core/main/distro/all"
)
