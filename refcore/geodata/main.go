// Command geodata writes small geoip.dat and geosite.dat files in the
// engine's own format, for the tests and the demo (Debian ships neither).
//
//	geodata OUTPUT_DIR
package main

import (
	"fmt"
	"net"
	"os"
	"path/filepath"

	"github.com/golang/protobuf/proto"
	"v2ray.com/core/app/router"
)

// One list in each file, "private": loopback and the private address
// ranges, and the local host names.
var privateNetworks = []string{
	"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
	"169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10",
}

var privateDomains = []*router.Domain{
	{Type: router.Domain_Full, Value: "localhost"},
	{Type: router.Domain_Domain, Value: "local"},
}

func cidrs(networks []string) ([]*router.CIDR, error) {
	var list []*router.CIDR
	for _, text := range networks {
		_, network, err := net.ParseCIDR(text)
		if err != nil {
			return nil, err
		}
		ip := network.IP
		if v4 := ip.To4(); v4 != nil {
			ip = v4
		}
		bits, _ := network.Mask.Size()
		list = append(list, &router.CIDR{Ip: []byte(ip), Prefix: uint32(bits)})
	}
	return list, nil
}

func geoIPList() (*router.GeoIPList, error) {
	private, err := cidrs(privateNetworks)
	if err != nil {
		return nil, err
	}
	return &router.GeoIPList{Entry: []*router.GeoIP{
		{CountryCode: "PRIVATE", Cidr: private},
	}}, nil
}

func geoSiteList() *router.GeoSiteList {
	return &router.GeoSiteList{Entry: []*router.GeoSite{
		{CountryCode: "PRIVATE", Domain: privateDomains},
	}}
}

func writeMessage(path string, message proto.Message) error {
	bytes, err := proto.Marshal(message)
	if err != nil {
		return err
	}
	// Write next to the target and rename, so a reader never sees half a file.
	partial := path + ".partial"
	if err := os.WriteFile(partial, bytes, 0o644); err != nil {
		return err
	}
	return os.Rename(partial, path)
}

func run(outputDir string) error {
	if err := os.MkdirAll(outputDir, 0o755); err != nil {
		return err
	}
	ips, err := geoIPList()
	if err != nil {
		return err
	}
	if err := writeMessage(filepath.Join(outputDir, "geoip.dat"), ips); err != nil {
		return err
	}
	return writeMessage(filepath.Join(outputDir, "geosite.dat"), geoSiteList())
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: geodata OUTPUT_DIR")
		os.Exit(2)
	}
	if err := run(os.Args[1]); err != nil {
		fmt.Fprintln(os.Stderr, "geodata:", err)
		os.Exit(1)
	}
}
